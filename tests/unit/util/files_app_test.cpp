// Saving through temporary files in the configuration folder: names nobody can plant beforehand,
// and the leftovers of a crash taken away at the next start.

#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app_harness.h"
#include "config/config.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_all(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AtomicFiles, APlantedLinkIsNeverWrittenThrough) {
    testing::TempHome home;
    const auto dir = home.path() / "d";
    fs::create_directories(dir);
    const auto victim = home.path() / "victim";
    write_all(victim, "untouched");
    const auto target = dir / "wallet.json";
    // Links at every name a writer of this process could have guessed from its pid and a counter.
    for (int n = 0; n < 64; ++n)
        fs::create_symlink(
            victim, dir / ("wallet.json." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"));

    for (int i = 0; i < 8; ++i) ASSERT_TRUE(write_file_atomic(target, "secret " + std::to_string(i)).is_ok());
    EXPECT_EQ(read_all(victim), "untouched");
    EXPECT_EQ(read_all(target), "secret 7");
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing of ours is left beside the target.
    std::size_t ours = 0;
    for (const auto& name : names_in(dir))
        if (name.find(".dtmp-") != std::string::npos) ++ours;
    EXPECT_EQ(ours, 0u);
}

TEST(AtomicFiles, StaleTemporaryFilesGoAtStart) {
    testing::TempHome home;
    const auto config = home.config_dir();
    const auto outside = home.path() / "outside.dtmp-0123456789abcdef.tmp";
    write_all(outside, "not ours to remove");
    const std::string random = ".dtmp-0123456789abcdef.tmp";
    write_all(config / ("config.toml" + random), "half a config");
    write_all(config / "keys" / ("wallet_1.json" + random), "[1,2,3]");
    write_all(config / "users" / "usr_0" / ("keystore.dat" + random), "{}");
    write_all(config / "users" / "usr_0" / "keystore.dat", "{\"kept\": true}");
    fs::create_symlink(outside, config / ("agents.json" + random));
    // Names that only look alike stay.
    for (const char* name : {"notes.tmp", "a.dtmp-0123.tmp", "a.dtmp-0123456789abcdeg.tmp",
                             ".dtmp-0123456789abcdef.tmp", "config.toml.bak-20261216T000000Z"})
        write_all(config / name, "user data");

    testing::App app;
    EXPECT_EQ(names_in(config / "keys"), std::vector<std::string>{});
    EXPECT_EQ(names_in(config / "users" / "usr_0"), std::vector<std::string>{"keystore.dat"});
    for (const char* name : {"notes.tmp", "a.dtmp-0123.tmp", "a.dtmp-0123456789abcdeg.tmp",
                             ".dtmp-0123456789abcdef.tmp", "config.toml.bak-20261216T000000Z"})
        EXPECT_TRUE(fs::exists(config / name)) << name;
    EXPECT_FALSE(fs::exists(config / ("config.toml" + random)));
    EXPECT_FALSE(fs::is_symlink(config / ("agents.json" + random)));
    // The link went, not what it pointed to.
    EXPECT_EQ(read_all(outside), "not ours to remove");
}

// A file replaced by rename keeps nothing of its old content under another name (a hard link
// made to config.toml would otherwise keep every secret of the last version readable).
TEST(AtomicFiles, AHardLinkKeepsNothingOfTheOldContent) {
    testing::TempHome home;
    const auto dir = home.path() / "d";
    const auto target = dir / "config.toml";
    const auto link = home.path() / "peek";
    const std::string old_text = "rpc_url = \"https://user:secret@rpc.example/key\"\n";
    fs::create_directories(dir);
    ASSERT_TRUE(write_file_atomic(target, old_text).is_ok());
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);

    ASSERT_TRUE(write_file_atomic(target, "new content").is_ok());
    EXPECT_EQ(read_all(target), "new content");
    EXPECT_EQ(read_all(link), "");
    EXPECT_EQ(fs::file_size(link), 0u);
    EXPECT_EQ(fs::hard_link_count(target), 1u);

    // The rename alone, as the keystore's save uses it.
    const auto staged = dir / "staged";
    write_all(staged, "staged content");
    write_all(link, old_text);
    fs::remove(target);
    ASSERT_EQ(::link(link.c_str(), target.c_str()), 0);
    ASSERT_TRUE(replace_file(staged, target).is_ok());
    EXPECT_EQ(read_all(target), "staged content");
    EXPECT_EQ(read_all(link), "");
    EXPECT_FALSE(fs::exists(staged));
}

// The user the files belong to and the step runs as: root writes whatever a mode says, so as root
// the step runs in a child that has become nobody (the folder is handed over to it first). The
// step gets the folder as it may name it: the child works from inside it, since the folders
// above may be closed to nobody.
constexpr uid_t kNobody = 65534;

Status<std::string> as_unprivileged(const fs::path& folder,
                                    const std::function<Status<std::string>(const fs::path&)>& step,
                                    const std::optional<fs::path>& kept_by_root = std::nullopt) {
    if (::geteuid() != 0) return step(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return fail(std::string("lchown"));
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) return fail(std::string("chown"));
    if (kept_by_root && ::chown(kept_by_root->c_str(), 0, 0) != 0) return fail(std::string("chown"));
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return fail(std::string("pipe"));
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::chdir(folder.c_str()) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        auto done = step(".");
        const std::string text = done.is_error() ? done.error() : "";
        if (!text.empty() && ::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(2);
        ::_exit(done.is_error() ? 1 : 0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return fail(std::string("the child failed"));
    if (WEXITSTATUS(status) == 1) return fail(text);
    return ok();
}

// The wipe of a linked old file does not depend on the file's mode; where it cannot be done, the
// save fails before the rename and says why, and the old content stays whole under both names.
TEST(AtomicFiles, TheWipeOfALinkedFileHoldsWhateverItsMode) {
    struct Case {
        const char* name;
        mode_t mode;
        bool linked;
        bool foreign_owner;  // the old file belongs to another user (only set up as root)
        bool saves;
    };
    const std::vector<Case> cases = {
        {"read-only", 0400, true, false, true},
        {"no bits at all", 0000, true, false, true},
        {"read-only without a link", 0400, false, false, true},
        {"another user's read-only file", 0444, true, true, false},
    };
    const std::string old_text = "rpc_url = \"https://user:secret@rpc.example/key\"\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign_owner && ::geteuid() != 0) continue;
        testing::TempHome home;
        const auto dir = home.path() / "d";
        const auto target = dir / "config.toml";
        const auto link = home.path() / "peek";
        write_all(target, old_text);
        if (c.linked) {
            ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        auto saved = as_unprivileged(
            home.path(),
            [&](const fs::path& base) {
                return write_file_atomic(base / "d" / "config.toml", "new content");
            },
            c.foreign_owner ? std::optional<fs::path>(target) : std::nullopt);
        if (c.saves) {
            ASSERT_TRUE(saved.is_ok()) << saved.error();
            EXPECT_EQ(read_all(target), "new content");
            if (c.linked) {
                EXPECT_EQ(read_all(link), "");
                EXPECT_EQ(fs::status(link).permissions(), static_cast<fs::perms>(c.mode));
            }
        } else {
            ASSERT_TRUE(saved.is_error());
            EXPECT_NE(saved.error().find("other names (hard links) and cannot be wiped"), std::string::npos)
                << saved.error();
            EXPECT_EQ(read_all(target), old_text);
            EXPECT_EQ(read_all(link), old_text);
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.toml"});
        }
    }
}

TEST(AtomicFiles, ASymbolicLinkIsReplacedAndWhatItNamesIsLeftAlone) {
    testing::TempHome home;
    const auto dir = home.path() / "d";
    const auto elsewhere = home.path() / "elsewhere.txt";
    write_all(elsewhere, "not ours");
    fs::create_directories(dir);
    fs::create_symlink(elsewhere, dir / "agents.json");
    ASSERT_TRUE(write_file_atomic(dir / "agents.json", "{}").is_ok());
    EXPECT_FALSE(fs::is_symlink(dir / "agents.json"));
    EXPECT_EQ(read_all(dir / "agents.json"), "{}");
    EXPECT_EQ(read_all(elsewhere), "not ours");
}

TEST(AtomicFiles, TheConfigurationSaveWipesALinkToConfigToml) {
    testing::TempHome home;
    testing::App app;
    const auto config = home.config_dir() / "config.toml";
    ASSERT_TRUE(fs::exists(config));
    const auto link = home.path() / "config-link";
    ASSERT_EQ(::link(config.c_str(), link.c_str()), 0);
    const std::string before = read_all(link);
    ASSERT_NE(before, "");

    auto saved = app.invoke("switch_cluster", {{"cluster", "localnet"}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_NE(read_all(config).find("default_cluster = \"localnet\""), std::string::npos);
    EXPECT_EQ(read_all(link), "");
}

}  // namespace dravik
