// One process at a time holds a configuration folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "temp_home.h"
#include "util/files.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(FolderLockTest, OneHolderAtATimeAcrossProcesses) {
    TempHome home;
    const auto folder = home.path() / "a" / "config";
    auto first = FolderLock::try_lock(folder);
    ASSERT_TRUE(first.is_ok()) << first.error().text;
    EXPECT_EQ(first.value().folder(), folder);
    EXPECT_TRUE(first.value().held());
    EXPECT_FALSE(first.value().read_only());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / FolderLock::kFileName), 0600u);

    // Another process finds it held.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto other = FolderLock::try_lock(folder);
        ::_exit(other.is_error() && other.error().held_elsewhere ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could take the lock";

    // So does a second hold in this process, until the first goes.
    auto second = FolderLock::try_lock(folder);
    ASSERT_TRUE(second.is_error());
    EXPECT_TRUE(second.error().held_elsewhere);
    { auto gone = std::move(first.value()); }
    EXPECT_TRUE(FolderLock::try_lock(folder).is_ok());

    // A folder that cannot be made is no "held elsewhere".
    std::ofstream(home.path() / "file") << "x";
    auto refused = FolderLock::try_lock(home.path() / "file" / "config");
    ASSERT_TRUE(refused.is_error());
    EXPECT_FALSE(refused.error().held_elsewhere);
}

// What a hold on a folder nobody may write to comes to. Root writes whatever a mode says, so the
// lock is tried by a child that has become nobody, from inside the folder (handed over to it).
constexpr uid_t kNobody = 65534;

enum Outcome : int {
    kReadOnlyNoFlock = 10,
    kReadOnlyHeld,
    kWritable,
    kHeldElsewhere,
    kRefused,
    kSetupFailed
};

int lock_as_nobody(const fs::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(kSetupFailed);
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(kSetupFailed);
        auto lock = FolderLock::try_lock(".");
        if (lock.is_error()) ::_exit(lock.error().held_elsewhere ? kHeldElsewhere : kRefused);
        if (!lock.value().read_only()) ::_exit(kWritable);
        ::_exit(lock.value().held() ? kReadOnlyHeld : kReadOnlyNoFlock);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FolderLockTest, AFolderNobodyCanWriteIsHeldReadOnly) {
    struct Case {
        const char* name;
        // Makes the lock file's place; may hold the lock itself while the child tries.
        std::function<std::optional<FolderLock>(const fs::path& folder)> make;
        int outcome;
    };
    const Case cases[] = {
        {"no lock file: nothing to lock, nothing to spoil", [](const fs::path&) { return std::nullopt; },
         kReadOnlyNoFlock},
        {"a free lock file is locked through a read-only descriptor",
         [](const fs::path& folder) {
             std::ofstream(folder / FolderLock::kFileName) << "";
             return std::nullopt;
         },
         kReadOnlyHeld},
        {"a lock file another process holds",
         [](const fs::path& folder) -> std::optional<FolderLock> {
             auto held = FolderLock::try_lock(folder);
             if (held.is_error()) return std::nullopt;
             return std::move(held.value());
         },
         kHeldElsewhere},
        {"a link in place of the lock file",
         [](const fs::path& folder) {
             std::ofstream(folder / "elsewhere") << "kept";
             fs::create_symlink(folder / "elsewhere", folder / FolderLock::kFileName);
             return std::nullopt;
         },
         kRefused},
    };
    for (const auto& c : cases) {
        TempHome home;
        const auto folder = home.config_dir();
        fs::create_directories(folder);
        std::ofstream(folder / "config.toml") << "";
        auto holder = c.make(folder);
        if (::geteuid() == 0) {
            for (const auto& entry : fs::directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
        ::chmod(folder.c_str(), 0555);
        EXPECT_EQ(lock_as_nobody(folder), c.outcome) << c.name;
        EXPECT_EQ(fs::exists(folder / FolderLock::kFileName), c.outcome != kReadOnlyNoFlock) << c.name;
        ::chmod(folder.c_str(), 0700);
    }
    // Once the folder can be written again, the lock is the usual one.
    TempHome home;
    fs::create_directories(home.config_dir());
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(home.config_dir().c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(lock_as_nobody(home.config_dir()), kWritable);
}

}  // namespace
}  // namespace dravik
