// One process at a time holds a configuration folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app_harness.h"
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

}  // namespace
}  // namespace dravik
