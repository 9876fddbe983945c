/*
 * Keeps wallet key files under the config folder, their entries in the settings, and one loaded
 * keypair in a shared slot. Creating and importing each write a key file first, then meet in a
 * shared tail that saves the entry and fills the slot; switching and loading read an existing file
 * into that slot. Listing joins the settings, the slot and a cache of public keys. Where a
 * function needs both locks at once, the settings' lock comes first and the slot's second; code
 * that fills the slot does so after letting the settings go. Balances come from the cluster's RPC
 * node, not from the slot.
 */
#include "commands/wallet.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_map>

#include "commands/config.h"
#include "config/config.h"
#include "runtime/guarded.h"
#include "solana/keypair_file.h"
#include "solana/rpc_client.h"
#include "state/app_state.h"
#include "util/console.h"
#include "util/files.h"
#include "util/uuid.h"

namespace dravik::commands {

namespace {

// Entries store this portable form, while key_file_of builds the real path from config_dir(). Both
// must lead to the same folder, or a saved wallet would point at a file other than the one
// written.
constexpr const char* kKeyPathPrefix = "~/.config/quorvel-dravik/keys/";

// The id becomes the file name unchanged, so it must be a plain name; the callers here pass ids
// from new_wallet_id, e.g. "wallet_1a2b3c4d" gives keys/wallet_1a2b3c4d.json.
std::filesystem::path key_file_of(const std::string& wallet_id) {
    return DravikConfig::config_dir() / "keys" / (wallet_id + ".json");
}

// The pointer goes into the config's own vector: use it, or copy the entry, while the settings'
// lock is still held. The first match wins; null when no entry has the id.
const WalletEntry* find_wallet(const DravikConfig& config, std::string_view id) {
    for (const auto& entry : config.wallets)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Appends the new entry, saves, then loads the keypair: the shared tail of create and import.
// A failed save takes the entry and the new key file away again, and nothing is loaded.
Result<WalletInfo, DravikError> add_and_load(AppState& state, const std::string& id, const std::string& name,
                                             const std::string& cluster, solana::Keypair keypair) {
    // Taken now because the keypair is moved into the slot before the reply is built.
    const std::string pubkey = keypair.pubkey().to_base58();
    // The new entry is not the default, so a later wallet_load without a path still opens the
    // earlier default, although this wallet is the one loaded now.
    WalletEntry entry{id, name, kKeyPathPrefix + id + ".json", cluster, WalletSource::File, false};
    {
        auto manager = state.config_manager->write();
        auto& wallets = manager->config().wallets;
        wallets.push_back(entry);
        if (auto saved = manager->save(); saved.is_error()) {
            // Undone under the same write lock, so no reader sees an entry that was never saved.
            std::erase_if(wallets, [&](const WalletEntry& w) { return w.id == id; });
            std::error_code ec;
            // The removal's own error is dropped: the caller gets the save's failure, which is the
            // cause.
            std::filesystem::remove(key_file_of(id), ec);
            return fail(save_failed(saved.error()));
        }
    }
    *state.loaded_wallet->write() = std::move(keypair);
    return WalletInfo{id, name, pubkey, cluster, entry.is_default, true};
}

// What tells a key file from the one read before at the same path: replaced (a new inode), rewritten
// in place (size, modification or change time) or gone.
struct FileStamp {
    // An inode number is unique only within its device, so the two are compared together.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    // Catches a rewrite that keeps the size and puts the modification time back: setting that time
    // itself moves the change time.
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// stat follows symbolic links, so the stamp is that of the file finally read, and pointing the
// link at another file changes it. None when stat fails, for instance because the file is gone.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    // Seconds and nanoseconds become one number: 5 s and 250 ns give 5000000250. Keeping the
    // nanoseconds tells apart two writes within the same second where the file system records
    // them.
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

// Holds the public half only; the keypair read to obtain it does not stay in the cache.
struct KnownKey {
    FileStamp stamp;
    solana::Pubkey pubkey;
};

// The public key of each listed key file as last read, by resolved path: a list of a thousand
// wallets then costs a stat per file instead of reading and deriving every key again (about 75 µs
// a file). Only the listed paths are kept. Taken inside the configuration read lock.
runtime::Guarded<std::unordered_map<std::string, KnownKey>>& key_file_pubkeys() {
    // Built on the first call and shared by all later ones, so it lasts from one listing to the
    // next.
    static runtime::Guarded<std::unordered_map<std::string, KnownKey>> known;
    return known;
}

// The key file's public key, read again only when the file is not the one read before; none when
// it cannot be read.
std::optional<solana::Pubkey> listed_pubkey(const std::filesystem::path& file,
                                            const std::unordered_map<std::string, KnownKey>& before,
                                            std::unordered_map<std::string, KnownKey>& now) {
    // Taken before the cache lookup and before any read, since the same stamp serves both the
    // comparison and the new record.
    const auto stamp = stamp_of(file);
    if (!stamp) return std::nullopt;
    if (const auto it = before.find(file.native()); it != before.end() && it->second.stamp == *stamp) {
        // The caller replaces the old map with this one, so a hit must be carried over or the next
        // listing would read the file again.
        now.insert_or_assign(file.native(), it->second);
        return it->second.pubkey;
    }
    auto keypair = solana::read_keypair_file(file);
    // A failure is not remembered: the file is tried again at the next listing, even if its stamp
    // is the same.
    if (keypair.is_error()) return std::nullopt;
    const solana::Pubkey key = keypair.value().pubkey();
    // Stamped as it was before the read: a file changed meanwhile is read again next time.
    now.insert_or_assign(file.native(), KnownKey{*stamp, key});
    return key;
}

}  // namespace

// The prefix and the first eight characters of a random UUID, e.g. "wallet_1a2b3c4d". The id
// serves both as the entry's key in the settings and as the key file's name.
std::string new_wallet_id() {
    return "wallet_" + uuid_v4().substr(0, 8);
}

// Fixed at nine decimals, one for each digit of a lamport: 1500000000 gives "1.500000000". The
// division is done in double, so amounts above 2^53 lamports may be rounded; the balance reply
// carries the exact integer beside this text.
std::string sol_text(std::uint64_t lamports) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9f",
                  static_cast<double>(lamports) / static_cast<double>(kLamportsPerSol));
    return text;
}

std::string shortest_decimal(double value) {
    char text[400];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(value);
    return std::string(text, end);
}

// Compares whole components, not text: "/tmp/a" is under "/tmp", "/tmpfile" is not, and a path
// equal to the root counts as under it. It does not touch the disk, so ".." and links must be
// resolved by the caller beforehand.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing separator of the root is an empty last component: it matches anything.
        if (r->empty() && std::next(r) == root.end()) return true;
        // The path ran out before the root did, or a component differs. Testing for the end first
        // keeps *p valid.
        if (p == path.end() || *p != *r) return false;
    }
    // An empty root has no components to fail on, so without this test it would accept every path.
    return root.begin() != root.end();
}

// The key file is written before the settings mention it, so a failure up to that point leaves no
// entry without a file. From there add_and_load takes over, including the clean-up after a failed
// save.
Result<WalletInfo, DravikError> create_wallet(CreateWalletRequest request, AppState& state) {
    const std::string id = new_wallet_id();
    auto keypair = solana::Keypair::generate();
    const auto file = key_file_of(id);
    if (auto made = ensure_dir(file.parent_path(), kPrivateDirMode); made.is_error())
        return fail(DravikError::internal("Creazione directory fallita: " + made.error()));
    if (auto written = solana::write_keypair_file(file, keypair); written.is_error())
        return fail(DravikError::internal("Scrittura keypair fallita: " + written.error()));
    return add_and_load(state, id, request.name, request.cluster, std::move(keypair));
}

// Resolves the path, checks its folder, reads and parses the file, then stores a copy under a new
// id. The source file is left in place, and the entry refers to the copy, so moving the source
// later does not affect the wallet.
Result<WalletInfo, DravikError> import_wallet(ImportWalletRequest request, AppState& state) {
    std::error_code ec;
    // "~/" is the home folder, as the page's example shows; the folder rules below still apply.
    const auto canonical = std::filesystem::canonical(DravikConfig::resolve_path(request.path), ec);
    if (ec)
        return fail(DravikError::signer("Path invalido o inaccessibile: " + quote_text(request.path) + " — " +
                                        ec.message()));
    const auto home_text = home_dir();
    // The file's path has its links resolved, so the home must have too: with a home that is a
    // link to another disk, the unresolved text would match none of the user's files.
    auto home = std::filesystem::canonical(home_text, ec);
    if (ec) home = home_text;
    if (!path_is_under(canonical, home) && !path_is_under(canonical, "/tmp") &&
        !path_is_under(canonical, "/var/tmp"))
        return fail(DravikError::signer("Path rifiutato per sicurezza: " + quote_path(canonical) +
                                        ". Solo file sotto $HOME, /tmp o /var/tmp sono permessi."));
    (void)std::filesystem::status(canonical, ec);
    if (ec) return fail(DravikError::signer("File non trovato: " + quote_path(canonical)));

    // Read once: the bytes that are parsed below are the very bytes copied, even if the source
    // changes in between.
    auto content = solana::read_keypair_file_bytes(canonical);
    if (content.is_error())
        return fail(DravikError::signer("Impossibile leggere keypair: " + content.error()));
    auto keypair = solana::parse_keypair_file_text(content.value());
    if (keypair.is_error()) {
        // The text contains the secret key, so each way out after the read wipes it first.
        wipe_string(content.value());
        return fail(DravikError::signer("Impossibile leggere keypair: " + keypair.error()));
    }

    const std::string id = new_wallet_id();
    const auto destination = key_file_of(id);
    if (auto made = ensure_dir(destination.parent_path(), kPrivateDirMode); made.is_error()) {
        wipe_string(content.value());
        return fail(DravikError::internal("Creazione directory fallita: " + made.error()));
    }
    // The copy keeps the file's bytes as they were read, owner-only whatever the source's mode.
    auto copied = write_file_atomic(destination, content.value(), kPrivateFileMode);
    wipe_string(content.value());
    if (copied.is_error()) return fail(DravikError::internal("Copia file fallita: " + copied.error()));
    return add_and_load(state, id, request.name, request.cluster, keypair.release_value());
}

Result<std::vector<WalletInfo>, DravikError> list_wallets(AppState& state) {
    std::vector<WalletInfo> list;
    {
        auto manager = state.config_manager->read();
        // The public key is copied out so that the slot is free again before the key files are
        // visited.
        std::optional<solana::Pubkey> loaded;
        {
            auto slot = state.loaded_wallet->read();
            if (slot->has_value()) loaded = (*slot)->pubkey();
        }
        // Each entry shows its own key file's public key (null when the file cannot be read);
        // it is loaded when the slot holds that key.
        auto known = key_file_pubkeys().lock();
        // Starts empty and takes the place of the old cache after the loop, which is how wallets
        // no longer in the settings drop out of it.
        std::unordered_map<std::string, KnownKey> now;
        for (const auto& entry : manager->config().wallets) {
            WalletInfo info{entry.id, entry.name, std::nullopt, entry.cluster, entry.is_default, false};
            if (const auto key = listed_pubkey(DravikConfig::resolve_path(entry.path), *known, now)) {
                info.pubkey = key->to_base58();
                // Compared by key, not by id: two entries whose files hold the same key both show
                // as loaded.
                info.is_loaded = loaded && *loaded == *key;
            }
            list.push_back(std::move(info));
        }
        *known = std::move(now);
    }
    return list;
}

Result<std::string, DravikError> switch_wallet(SwitchWalletRequest request, AppState& state) {
    // A copy, because the entry is used after the read lock has been released.
    std::optional<WalletEntry> entry;
    {
        auto manager = state.config_manager->read();
        if (const auto* found = find_wallet(manager->config(), request.wallet_id)) entry = *found;
    }
    if (!entry) return fail(DravikError::signer("Wallet '" + request.wallet_id + "' non trovato nel config"));
    const auto file = DravikConfig::resolve_path(entry->path);
    std::error_code ec;
    (void)std::filesystem::status(file, ec);
    if (ec) {
        if (entry->source != WalletSource::File)
            return fail(DravikError::signer("Wallet file non trovato: " + quote_path(file) +
                                            ". Usa wallet_load con un path, o importa un wallet."));
        // A file wallet whose key file is gone gets a new keypair at the same place.
        auto keypair = solana::Keypair::generate();
        if (auto made = ensure_dir(file.parent_path(), kPrivateDirMode); made.is_error())
            return fail(DravikError::internal("Creazione directory fallita: " + made.error()));
        if (auto written = solana::write_keypair_file(file, keypair); written.is_error())
            return fail(DravikError::internal("Scrittura keypair fallita: " + written.error()));
        const std::string pubkey = keypair.pubkey().to_base58();
        *state.loaded_wallet->write() = std::move(keypair);
        return pubkey;
    }
    // Read before the settings are touched, so an unreadable key file changes neither the default
    // nor the loaded wallet.
    auto keypair = solana::read_keypair_file(file);
    if (keypair.is_error())
        return fail(DravikError::signer("Impossibile leggere keypair da " + quote_path(file) + ": " +
                                        keypair.error()));
    const std::string pubkey = keypair.value().pubkey().to_base58();
    {
        // Saved first: a failed save leaves the defaults and the loaded wallet as they were.
        auto manager = state.config_manager->write();
        auto& wallets = manager->config().wallets;
        // The earlier flags, in the order of the wallets. With A the default of A, B, C, a switch
        // to C records true, false, false and sets false, false, true.
        std::vector<bool> was_default;
        for (auto& wallet : wallets) {
            was_default.push_back(wallet.is_default);
            wallet.is_default = wallet.id == request.wallet_id;
        }
        if (auto saved = manager->save(); saved.is_error()) {
            // Matching by position is sound because the write lock has been held since the flags
            // were recorded, so the list has not changed.
            for (std::size_t i = 0; i < wallets.size(); ++i) wallets[i].is_default = was_default[i];
            return fail(save_failed(saved.error()));
        }
    }
    *state.loaded_wallet->write() = keypair.release_value();
    return pubkey;
}

// Loads the keypair of the given path, or of the default wallet when there is none. Just the slot
// changes: the settings keep their entries and their default.
Result<std::string, DravikError> wallet_load(WalletLoadRequest request, AppState& state) {
    std::filesystem::path file;
    if (request.path) {
        file = *request.path;
    } else {
        auto manager = state.config_manager->read();
        const auto* wallet = manager->config().default_wallet();
        if (!wallet)
            return fail(
                DravikError::signer("Nessun wallet configurato. Aggiungi un wallet nelle impostazioni."));
        // Resolved under the lock, since the entry belongs to the settings; the file itself is
        // read after the lock is released.
        file = DravikConfig::resolve_path(wallet->path);
    }
    auto keypair = solana::read_keypair_file(file);
    if (keypair.is_error())
        return fail(DravikError::signer("Impossibile leggere keypair da " + quote_path(file) + ": " +
                                        keypair.error()));
    const std::string pubkey = keypair.value().pubkey().to_base58();
    *state.loaded_wallet->write() = keypair.release_value();
    return pubkey;
}

Result<WalletBalance, DravikError> wallet_balance(WalletBalanceRequest request, AppState& state) {
    console::out_line("[wallet_balance] Request received: pubkey=" + request.pubkey);
    std::string pubkey_text = request.pubkey;
    // An empty key asks for the default wallet, whose key file is read for its public key; the
    // loaded slot plays no part.
    if (pubkey_text.empty()) {
        auto manager = state.config_manager->read();
        const auto* wallet = manager->config().default_wallet();
        if (!wallet) return fail(DravikError::signer("Nessun wallet attivo. Carica o crea un wallet."));
        auto keypair = solana::read_keypair_file(DravikConfig::resolve_path(wallet->path));
        if (keypair.is_error())
            return fail(DravikError::signer("Errore lettura keypair: " + keypair.error()));
        pubkey_text = keypair.value().pubkey().to_base58();
    }
    console::out_line("[wallet_balance] Using pubkey: " + pubkey_text);

    std::string cluster;
    std::string rpc_url;
    {
        // The cluster comes from the default wallet even when the request names a key, so a
        // default wallet is needed in both cases. The values are copied out and the lock ends
        // before the network call, so a slow node does not hold up changes to the settings.
        auto manager = state.config_manager->read();
        const auto* wallet = manager->config().default_wallet();
        if (!wallet) return fail(DravikError::signer("Nessun wallet attivo"));
        cluster = wallet->cluster;
        rpc_url = manager->config().network.for_cluster(cluster).rpc_url;
    }
    console::out_line("[wallet_balance] Cluster: " + cluster + ", RPC URL: " + rpc_url);
    solana::RpcClient client(rpc_url, solana::Commitment::Finalized, solana::RpcClient::kDefaultTimeout);
    // Checks a key typed into the request; a malformed one ends here, before the node is asked.
    auto key = solana::Pubkey::from_base58(pubkey_text);
    if (key.is_error()) return fail(DravikError::signer("Pubkey invalida: " + key.error()));
    console::out_line("[wallet_balance] Querying balance for: " + key.value().to_base58());
    auto lamports = client.get_balance(key.value());
    if (lamports.is_error())
        return fail(DravikError::signer("Errore lettura balance: " + lamports.error().message()));
    // For the console line only; the reply formats the lamports with sol_text. 1500000000 lamports
    // print as 1.5 here and are sent as "1.500000000".
    const double sol = static_cast<double>(lamports.value()) / static_cast<double>(kLamportsPerSol);
    console::out_line("[wallet_balance] Balance: " + std::to_string(lamports.value()) + " lamports (" +
                      shortest_decimal(sol) + " SOL)");
    return WalletBalance{pubkey_text, sol_text(lamports.value()), lamports.value()};
}

// An empty slot is an error here, whereas wallet_status reports the same state as a success with
// is_loaded false.
Result<std::string, DravikError> wallet_pubkey(AppState& state) {
    auto slot = state.loaded_wallet->read();
    if (!slot->has_value())
        return fail(DravikError::signer("Nessun wallet caricato. Chiama wallet_load prima."));
    return (*slot)->pubkey().to_base58();
}

Result<WalletStatus, DravikError> wallet_status(AppState& state) {
    WalletStatus status;
    {
        // The flag and the key are read under one lock, so a load or switch in between cannot make
        // them disagree.
        auto slot = state.loaded_wallet->read();
        status.is_loaded = slot->has_value();
        if (status.is_loaded) status.pubkey = (*slot)->pubkey().to_base58();
    }
    return status;
}

}  // namespace dravik::commands
