#include "state/orphans.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/log.h"

namespace dravik {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::state"};

bool lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The names the wallet and account commands give: "wallet_" and 8 hex digits, "usr_" and 32.
bool is_our_wallet_id(std::string_view id) {
    return id.size() == 15 && id.substr(0, 7) == "wallet_" && lower_hex(id.substr(7));
}
bool is_our_user_id(std::string_view id) {
    return id.size() == 36 && id.substr(0, 4) == "usr_" && lower_hex(id.substr(4));
}

// The file a path names, following links, as (device, inode); none when it cannot be read.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// The key files config.toml's wallets name: by the wallet's id as the file's name, by the same
// path written otherwise, or by another name of the same file (a link). Gathered once, so that a
// key file is looked up instead of compared with every wallet: a start with a thousand wallets
// made a million stat calls.
class ListedKeyFiles {
public:
    explicit ListedKeyFiles(const DravikConfig& config) {
        for (const auto& wallet : config.wallets) {
            m_ids.insert(wallet.id);
            m_paths.insert(DravikConfig::resolve_path(wallet.path).lexically_normal());
        }
    }

    bool contains(const std::filesystem::path& file) {
        if (m_ids.contains(file.stem().string()) || m_paths.contains(file.lexically_normal())) return true;
        const auto identity = file_identity(file);
        if (!identity) return false;
        // Asked of the wallets' files only once some key file is not named plainly.
        if (!m_files) {
            m_files.emplace();
            for (const auto& path : m_paths) {
                if (auto named = file_identity(path)) m_files->insert(*named);
            }
        }
        return m_files->contains(*identity);
    }

private:
    std::set<std::string> m_ids;
    std::set<std::filesystem::path> m_paths;
    std::optional<std::set<std::pair<dev_t, ino_t>>> m_files;
};

bool listed_user(const DravikConfig& config, const std::string& id) {
    if (config.active_user_id == id) return true;
    return std::any_of(config.users.begin(), config.users.end(),
                       [&](const UserProfile& user) { return user.id == id; });
}

// Entries of the folder of the given kind, not following links; nothing when it is no folder.
std::vector<std::filesystem::path> entries(const std::filesystem::path& dir, bool folders) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto status = entry.symlink_status(ec);
        if (ec) continue;
        if (folders ? std::filesystem::is_directory(status) : std::filesystem::is_regular_file(status))
            out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<MovedOrphan> sweep_orphans(const DravikConfig& config, const FolderLock& config_folder) {
    const std::filesystem::path& config_dir = config_folder.folder();
    struct Found {
        std::filesystem::path path;
        const char* kind;  // the subfolder it came from, and goes to
    };
    std::vector<Found> found;
    ListedKeyFiles listed(config);
    for (const auto& file : entries(config_dir / "keys", false)) {
        if (file.extension() == ".json" && is_our_wallet_id(file.stem().string()) && !listed.contains(file))
            found.push_back({file, "keys"});
    }
    for (const auto& folder : entries(config_dir / "users", true)) {
        const std::string id = folder.filename().string();
        if (is_our_user_id(id) && !listed_user(config, id)) found.push_back({folder, "users"});
    }
    std::vector<MovedOrphan> moved;
    if (found.empty()) return moved;
    const auto aside = config_dir / ("orphaned-" + compact_utc_stamp(std::chrono::system_clock::now()));
    for (const auto& item : found) {
        const auto target_dir = aside / item.kind;
        if (auto made = ensure_dir(target_dir, kPrivateDirMode); made.is_error()) {
            logger()->warn("Could not make {} for unlisted {}: {}", quote_path(target_dir),
                           quote_path(item.path), made.error());
            continue;
        }
        // Folders this start made are owner-only; one left by an earlier start in the same second
        // is made so again.
        ::chmod(aside.c_str(), kPrivateDirMode);
        ::chmod(target_dir.c_str(), kPrivateDirMode);
        const auto target = target_dir / item.path.filename();
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
            logger()->warn("Unlisted {} left in place: {} already exists", quote_path(item.path),
                           quote_path(target));
            continue;
        }
        std::filesystem::rename(item.path, target, ec);
        if (ec) {
            logger()->warn("Unlisted {} left in place: {}", quote_path(item.path), ec.message());
            continue;
        }
        if (std::string_view(item.kind) == "keys")
            logger()->warn("Moved unlisted key file {} to {}", quote_path(item.path), quote_path(target));
        else
            logger()->warn("Moved unlisted user folder {} to {}", quote_path(item.path), quote_path(target));
        moved.push_back({item.path, target});
    }
    return moved;
}

}  // namespace dravik
