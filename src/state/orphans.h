#pragma once
// Key files and user folders that an interrupted creation left behind: written to disk, never
// listed in config.toml, so never shown. They may hold the only copy of a key, so they are never
// deleted: at start they are moved into an owner-only folder "orphaned-<time>" of the
// configuration folder, with a log line naming each.

#include <filesystem>
#include <vector>

namespace dravik {

struct DravikConfig;
class FolderLock;

struct MovedOrphan {
    std::filesystem::path from;
    std::filesystem::path to;
};

// Only what is certainly ours and certainly unlisted moves: keys/wallet_<8 hex>.json files that
// no wallet's path or id names, and users/usr_<32 hex> folders of no listed or active user. The
// caller passes only a configuration actually read from config.toml, and the lock of the folder
// it sweeps: another process on that folder may have written a key it has not listed yet.
std::vector<MovedOrphan> sweep_orphans(const DravikConfig& config, const FolderLock& config_folder);

}  // namespace dravik
