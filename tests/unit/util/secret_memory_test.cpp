// Secret buffers keep their pages locked in memory while any of them lies there.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "util/secret.h"

namespace dravik {
namespace {

// Locked memory of this process in kB, as the kernel counts it.
long locked_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(SecretMemory, PagesStayLockedUntilTheirLastBufferGoes) {
    const long before = locked_kib();
    ASSERT_GE(before, 0);
    {
        // Large enough to hold pages of their own, and two small ones that likely share a page.
        SecretBuffer large(3 * 4096);
        if (locked_kib() == before) GTEST_SKIP() << "this system does not let the process lock memory";
        EXPECT_GE(locked_kib() - before, 12);

        auto first = std::make_unique<SecretBuffer>(SecretBuffer::from_text("passphrase one"));
        SecretBuffer second = SecretBuffer::from_text("passphrase two");
        const long with_both = locked_kib();
        first.reset();
        second = SecretBuffer::from_text("passphrase three");  // the old bytes are wiped and released
        EXPECT_EQ(second.view(), "passphrase three");
        EXPECT_LE(locked_kib(), with_both);
        EXPECT_GT(locked_kib(), before);  // the large buffer's pages at least
    }
    EXPECT_EQ(locked_kib(), before);
}

}  // namespace
}  // namespace dravik
