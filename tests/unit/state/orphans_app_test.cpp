// Leftovers of interrupted wallet and account creations are moved aside at start, never
// deleted; only what is certainly ours and certainly unlisted moves, and nothing when the
// configuration could not be read.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "app_harness.h"
#include "config/config.h"
#include "util/log.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

// Replaces any file already there, which the "unreadable" case relies on to swap a valid
// config.toml for broken text.
void write_all(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before an App starts and reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a lost file shows up as a failed
// comparison with its expected text.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so a link would report its own mode and not its target's. A missing path leaves the
// zeroed struct and gives 0, which fails the comparison with 0700; the mask keeps the setuid,
// setgid and sticky bits, so a stray one fails it too.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

const std::string kListedUser = "usr_" + std::string(32, 'a');
const std::string kOrphanUser = "usr_" + std::string(32, 'b');
const std::string kKey = "[1,2,3]";

// A configuration folder holding one listed wallet and user, their unlisted twins, and things
// that are not certainly ours.
void prepare(const testing::TempHome& home) {
    const fs::path dir = home.config_dir();
    DravikConfig config = DravikConfig::defaults();
    // The path is stored with a tilde, while the file itself is written under the real folder
    // below.
    config.wallets.push_back({"wallet_aaaaaaaa", "Listed",
                              "~/.config/quorvel-dravik/keys/wallet_aaaaaaaa.json", "devnet",
                              WalletSource::File, false});
    // Listed by its path only, under another id.
    config.wallets.push_back({"imported", "By path", (dir / "keys/wallet_cccccccc.json").string(), "devnet",
                              WalletSource::File, false});
    config.users.push_back({kListedUser, "Listed", std::nullopt, "", ""});
    write_all(dir / "config.toml", write_config_toml(config).value());
    // Of these names only wallet_bbbbbbbb.json is expected to move. The others are listed, or miss
    // the pattern by a plain name, capital letters or an extra suffix.
    for (const char* name :
         {"wallet_aaaaaaaa.json", "wallet_bbbbbbbb.json", "wallet_cccccccc.json", "default.json",
          "notes.json", "wallet_BBBBBBBB.json", "wallet_bbbbbbbb.json.bak"})
        write_all(dir / "keys" / name, kKey);
    // The link's name looks like an unlisted wallet's key file, but it is not a regular file, so
    // it has to stay.
    fs::create_symlink(dir / "keys/notes.json", dir / "keys/wallet_dddddddd.json");
    write_all(dir / "users" / kListedUser / "keystore.dat", "listed");
    write_all(dir / "users" / kOrphanUser / "keystore.dat", "orphan");
    fs::create_directories(dir / "users/someone-else");
    // One character short of the 32 that follow "usr_" in the real ids, so a loose prefix match
    // would wrongly take it.
    fs::create_directories(dir / ("users/usr_" + std::string(31, 'c')));
}

// A folder that is missing or cannot be opened gives an empty set through the error code. The set
// makes comparisons independent of directory order, and comparing it whole catches extra names as
// well as absent ones.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.insert(entry.path().filename().string());
    return out;
}

// Throws if the folder does not exist, so it needs a home whose configuration folder was already
// written. The order of the result is unspecified, hence callers check the count before they
// index.
std::vector<fs::path> orphan_folders(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("orphaned-", 0) == 0) out.push_back(entry.path());
    return out;
}

TEST(Orphans, UnlistedKeyFilesAndUserFoldersAreMovedAsideAtStart) {
    testing::TempHome home;
    prepare(home);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Attached before the App is built, because the moves happen during its start and their
    // messages would otherwise be missed.
    log::get("quorvel_dravik_lib::state")->sinks().push_back(sink);
    { testing::App app; }
    const fs::path dir = home.config_dir();

    const auto aside = orphan_folders(dir);
    // Has to be an ASSERT: the lines below index aside[0]. Keys and users share one folder per
    // start.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(mode_of(aside[0]), 0700u);
    EXPECT_EQ(mode_of(aside[0] / "keys"), 0700u);
    EXPECT_EQ(mode_of(aside[0] / "users"), 0700u);
    EXPECT_EQ(names_in(aside[0] / "keys"), std::set<std::string>{"wallet_bbbbbbbb.json"});
    EXPECT_EQ(names_in(aside[0] / "users"), std::set<std::string>{kOrphanUser});
    // Moved whole, nothing lost.
    EXPECT_EQ(read_all(aside[0] / "keys/wallet_bbbbbbbb.json"), kKey);
    EXPECT_EQ(read_all(aside[0] / "users" / kOrphanUser / "keystore.dat"), "orphan");
    // Everything else stays where it was.
    EXPECT_EQ(
        names_in(dir / "keys"),
        (std::set<std::string>{"wallet_aaaaaaaa.json", "wallet_cccccccc.json", "default.json", "notes.json",
                               "wallet_BBBBBBBB.json", "wallet_bbbbbbbb.json.bak", "wallet_dddddddd.json"}));
    EXPECT_EQ(names_in(dir / "users"),
              (std::set<std::string>{kListedUser, "someone-else", "usr_" + std::string(31, 'c')}));

    std::string logged;
    // Joined into one text, so the checks do not depend on which line holds a name or on the order
    // of the moves.
    for (const auto& line : sink->last_formatted()) logged += line;
    EXPECT_NE(logged.find("Moved unlisted key file"), std::string::npos) << logged;
    EXPECT_NE(logged.find("wallet_bbbbbbbb.json"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Moved unlisted user folder"), std::string::npos) << logged;
    EXPECT_NE(logged.find(kOrphanUser), std::string::npos) << logged;

    // The next start finds nothing more to move.
    { testing::App again; }
    // Still one: the folder from the first start is left alone, and a start with nothing to move
    // creates no empty second one.
    EXPECT_EQ(orphan_folders(dir).size(), 1u);
}

// A wallet may name its key file by another spelling of the path or by another name of the file
// (a link): such a file is listed and stays; a file only like it moves.
TEST(Orphans, AKeyFileNamedByAnotherPathOrLinkStays) {
    struct Case {
        const char* name;
        // Makes what the wallet's path names, given the key file; returns that path.
        std::function<fs::path(const fs::path& home, const fs::path& key)> named;
        // Also decides the folder count: 0 when the key file stays, 1 when it moves.
        bool stays;
    };
    const Case cases[] = {
        {"the same path with dot-dot",
         [](const fs::path&, const fs::path& key) { return key.parent_path() / "../keys" / key.filename(); },
         true},
        {"a symbolic link to it",
         [](const fs::path& home, const fs::path& key) {
             fs::create_symlink(key, home / "link.json");
             return home / "link.json";
         },
         true},
        {"a hard link to it",
         [](const fs::path& home, const fs::path& key) {
             // Both names are equally real and resolving either path never leads to the other, so
             // only the identity of the file (device and inode) can show that they match.
             fs::create_hard_link(key, home / "hard.json");
             return home / "hard.json";
         },
         true},
        {"through a linked folder",
         [](const fs::path& home, const fs::path& key) {
             // Here the key file is no link itself; one of its parent folders is.
             fs::create_directory_symlink(key.parent_path(), home / "keys-link");
             return home / "keys-link" / key.filename();
         },
         true},
        {"a copy of it",
         [](const fs::path& home, const fs::path& key) {
             // Same bytes but a different file, so equal content must not count as being listed.
             fs::copy_file(key, home / "copy.json");
             return home / "copy.json";
         },
         false},
        {"a missing file", [](const fs::path& home, const fs::path&) { return home / "missing.json"; },
         false},
    };
    for (const auto& c : cases) {
        // A new home for each case, so links and orphan folders of one case cannot affect the
        // counts of the next.
        testing::TempHome home;
        const fs::path dir = home.config_dir();
        const fs::path key = dir / "keys/wallet_eeeeeeee.json";
        // Written before named() runs below, since a hard link or a copy needs an existing file.
        write_all(key, kKey);
        DravikConfig config = DravikConfig::defaults();
        // The id "imported" does not match the key file's name, so only the path can keep the file
        // in place.
        config.wallets.push_back({"imported", "Imported", c.named(home.path(), key).string(), "devnet",
                                  WalletSource::File, false});
        write_all(dir / "config.toml", write_config_toml(config).value());
        { testing::App app; }
        EXPECT_EQ(fs::exists(key), c.stays) << c.name;
        EXPECT_EQ(orphan_folders(dir).size(), c.stays ? 0u : 1u) << c.name;
    }
}

TEST(Orphans, NothingMovesWithoutAConfigurationReadFromDisk) {
    struct Case {
        const char* name;
        // Receives the path of a valid config.toml and damages or removes it.
        std::function<void(const fs::path& config)> spoil;
    };
    const Case cases[] = {
        {"unreadable", [](const fs::path& config) { write_all(config, "this is [not toml"); }},
        {"absent", [](const fs::path& config) { fs::remove(config); }},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        // The home holds the same leftovers that the first test sees moved, so their staying here
        // can only come from the spoiled configuration. It must run before spoil, as it writes the
        // valid file.
        prepare(home);
        c.spoil(home.config_dir() / "config.toml");
        { testing::App app; }
        // No folder at all, not even an empty one, may appear. With an absent file every wallet
        // would look unlisted, so treating it as an empty list would move the listed keys too.
        EXPECT_TRUE(orphan_folders(home.config_dir()).empty()) << c.name;
        EXPECT_TRUE(fs::exists(home.config_dir() / "keys/wallet_bbbbbbbb.json")) << c.name;
        EXPECT_TRUE(fs::exists(home.config_dir() / "users" / kOrphanUser)) << c.name;
    }
}

}  // namespace
}  // namespace dravik
