// The application's name on the session bus: one per configuration folder, the product's own
// identifier for the account's own folder.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/app_context.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace dravik::shell {
namespace {

namespace fs = std::filesystem;

TEST(InstanceName, OnePerConfigurationFolder) {
    const fs::path own = "/home/ann/.config/quorvel-dravik";
    EXPECT_EQ(application_id(own, own), kIdentifier);
    // The same folder however it is written.
    EXPECT_EQ(application_id("/home/ann/./.config/quorvel-dravik/", own), kIdentifier);
    EXPECT_EQ(application_id("/home/ann/x/../.config/quorvel-dravik", own), kIdentifier);

    const std::string other = application_id("/tmp/dravik-e2e-1/.config/quorvel-dravik", own);
    const std::string prefix = std::string(kIdentifier) + ".h";
    ASSERT_EQ(other.rfind(prefix, 0), 0u) << other;
    EXPECT_EQ(other.size(), prefix.size() + 16);
    EXPECT_EQ(other.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << other;
    EXPECT_TRUE(g_application_id_is_valid(other.c_str())) << other;
    // Stable, and apart from every other folder.
    EXPECT_EQ(application_id("/tmp/dravik-e2e-1/.config/quorvel-dravik", own), other);
    EXPECT_NE(application_id("/tmp/dravik-e2e-2/.config/quorvel-dravik", own), other);
    // Without an account's own folder every folder has a name of its own.
    EXPECT_NE(application_id(own, fs::path()), kIdentifier);
    EXPECT_TRUE(g_application_id_is_valid(std::string(kIdentifier).c_str()));
}

}  // namespace
}  // namespace dravik::shell
