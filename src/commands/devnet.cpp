#include "commands/devnet.h"

#include <cmath>
#include <limits>
#include <thread>

#include "commands/wallet.h"
#include "config/config.h"
#include "solana/keypair_file.h"
#include "solana/rpc_client.h"
#include "state/app_state.h"
#include "util/log.h"

namespace dravik::commands {

namespace {

constinit log::Target logger{"quorvel_dravik_lib::commands::devnet"};

double to_sol(std::uint64_t lamports) {
    return static_cast<double>(lamports) / static_cast<double>(kLamportsPerSol);
}

DravikError not_found(const std::string& wallet_id) {
    return DravikError::not_found("Wallet '" + wallet_id + "' non trovato");
}

bool is_confirmed(solana::RpcClient& client, const solana::Signature& signature) {
    auto statuses = client.get_signature_statuses(std::span<const solana::Signature>(&signature, 1));
    if (statuses.is_error() || statuses.value().empty() || !statuses.value().front()) return false;
    const auto& status = *statuses.value().front();
    return !status.err && status.satisfies(client.commitment());
}

}  // namespace

std::uint64_t threshold_lamports(std::optional<double> min_balance_sol) {
    if (!min_balance_sol) return kDefaultMinBalanceLamports;
    const double lamports = std::trunc(*min_balance_sol * static_cast<double>(kLamportsPerSol));
    if (!(lamports > 0)) return 0;
    // 2^64 as a double: every product from there up saturates.
    if (lamports >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(lamports);
}

Result<AirdropResponse, DravikError> devnet_auto_airdrop(std::string wallet_id,
                                                         std::optional<double> min_balance_sol,
                                                         AppState& state) {
    return devnet_auto_airdrop_polling(std::move(wallet_id), min_balance_sol, state, AirdropPolling{});
}

Result<AirdropResponse, DravikError> devnet_auto_airdrop_polling(std::string wallet_id,
                                                                 std::optional<double> min_balance_sol,
                                                                 AppState& state,
                                                                 const AirdropPolling& polling) {
    std::optional<WalletEntry> entry;
    {
        auto manager = state.config_manager->read();
        for (const auto& wallet : manager->config().wallets)
            if (wallet.id == wallet_id) {
                entry = wallet;
                break;
            }
    }
    if (!entry) return fail(not_found(wallet_id));
    if (entry->cluster != "devnet")
        return fail(DravikError::validation("Airdrop disponibile solo su devnet"));
    const std::uint64_t threshold = threshold_lamports(min_balance_sol);

    const std::string rpc_url = state.config_manager->read()->config().network.devnet.rpc_url;
    solana::RpcClient client(rpc_url, solana::Commitment::Finalized, solana::RpcClient::kDefaultTimeout);

    solana::Pubkey pubkey;
    {
        // Only the public key is used; the keypair (and its secret) is dropped here.
        auto keypair = solana::read_keypair_file(DravikConfig::resolve_path(entry->path));
        if (keypair.is_error())
            return fail(DravikError::signer("Lettura keypair fallita: " + keypair.error()));
        pubkey = keypair.value().pubkey();
    }
    const std::string pubkey_text = pubkey.to_base58();

    auto balance = client.get_balance(pubkey);
    if (balance.is_error()) return fail(DravikError::rpc("RPC error: " + balance.error().message()));
    if (balance.value() >= threshold) {
        logger()->info("Wallet '{}' already funded ({} SOL)", wallet_id,
                       shortest_decimal(to_sol(balance.value())));
        return AirdropResponse{entry->id, pubkey_text, 0.0, "skipped", to_sol(balance.value()), "devnet"};
    }

    auto signature = client.request_airdrop(pubkey, kAirdropLamports);
    if (signature.is_error()) return fail(DravikError::rpc("Airdrop failed: " + signature.error().message()));
    const std::string signature_text = signature.value().to_base58();
    logger()->info("Airdrop requested: {} SOL to {} (sig: {})", shortest_decimal(to_sol(kAirdropLamports)),
                   pubkey_text, signature_text);

    bool confirmed = false;
    for (int poll = 0; poll < polling.polls && !confirmed; ++poll) {
        std::this_thread::sleep_for(polling.interval);
        confirmed = is_confirmed(client, signature.value());
    }
    // An airdrop that never got confirmed is a failure, not a top-up.
    if (!confirmed) return fail(DravikError::rpc("Airdrop non confermato (sig: " + signature_text + ")"));

    auto second = client.get_balance(pubkey);
    const std::uint64_t after = second.is_ok() ? second.value() : balance.value();
    return AirdropResponse{entry->id,      pubkey_text,   to_sol(kAirdropLamports),
                           signature_text, to_sol(after), "devnet"};
}

}  // namespace dravik::commands
