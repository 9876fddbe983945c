#include "commands/export.h"

#include <chrono>
#include <limits>

#include "config/config.h"
#include "signer/service.h"
#include "signer/wipe_on_exit.h"
#include "solana/keypair_file.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/codec.h"
#include "util/json_text.h"
#include "util/log.h"

namespace dravik::commands {

namespace {

constinit log::Target logger{"quorvel_dravik_lib::commands::export"};

constexpr std::uint64_t kExportUnlockMinutes = 5;
constexpr std::uint64_t kDefaultAutoClearSeconds = 30;
constexpr const char* kWarning = "⚠ CHIAVE PRIVATA — cancella la clipboard dopo l'uso.";

// Now plus the seconds, or now itself when the sum lies beyond what the clock can hold.
SystemTime clear_time(SystemTime now, std::uint64_t seconds) {
    using namespace std::chrono;
    const auto headroom = duration_cast<std::chrono::seconds>(SystemTime::max() - now).count();
    if (seconds >= static_cast<std::uint64_t>(headroom)) return now;
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace

Result<ExportKeyResponse, DravikError> export_wallet_key(ExportKeyRequest req, AppState& state) {
    signer::WipeOnExit wipe(req.passphrase);
    if (!req.confirmed) return fail(DravikError::validation("Manca conferma: 'Ho cancellato la clipboard'"));
    if (!req.confirmed_again) return fail(DravikError::validation("Manca conferma: 'Ho copiato le chiavi'"));
    const std::uint64_t clear_after = req.auto_clear_seconds.value_or(kDefaultAutoClearSeconds);
    if (clear_after > kMaxAutoClearSeconds)
        return fail(DravikError::validation("auto_clear_seconds troppo grande (massimo " +
                                            std::to_string(kMaxAutoClearSeconds) + ")"));

    auto service = state.signer_service;
    // The passphrase is always checked against the keystore, also when it is open already.
    const bool was_locked = service->is_locked();
    if (!was_locked) MUST(service->lock());
    if (auto unlocked = service->unlock(req.passphrase, kExportUnlockMinutes); unlocked.is_error())
        return fail(DravikError::signer("Passphrase non valida: " + unlocked.error().display()));
    if (was_locked) logger()->info("Signer temporaneamente sbloccato per export");

    auto keypair = service->get_keypair();
    if (keypair.is_error()) return fail(DravikError::signer("Keystore locked: " + keypair.error().display()));
    const std::string pubkey = keypair.value().pubkey().to_base58();

    {
        auto manager = state.config_manager->read();
        bool known = false;
        for (const auto& wallet : manager->config().wallets) known = known || wallet.id == req.wallet_id;
        if (!known)
            logger()->warn("Export: wallet '{}' non trovato in config, ma signer e' sbloccato",
                           req.wallet_id);
    }

    std::string secret;
    if (req.format == "base58")
        secret = base58_encode(keypair.value().bytes());
    else if (req.format == "base64")
        secret = base64_encode(keypair.value().bytes());
    else if (req.format == "json")
        secret = std::string(solana::keypair_file_text(keypair.value()).view());
    else
        return fail(DravikError::validation("Format non valido. Usa: base58 | base64 | json"));
    logger()->info("Exported key for wallet '{}' in format '{}'", req.wallet_id, req.format);

    const auto clear_at =
        rfc3339(clear_time(std::chrono::system_clock::now(), clear_after), Rfc3339Style::Auto);
    MUST(service->lock());
    // The runner wipes every copy of the key on the way to the reply's text.
    return ExportKeyResponse{req.wallet_id, pubkey, std::move(secret), req.format, kWarning, clear_at};
}

}  // namespace dravik::commands
