// A sidecar's keeper holds nothing of the application's memory: started while the signer is
// unlocked, it keeps no copy of the account's secret key nor of its passphrase, after a key
// export and the lock. A real scan of the keeper's writable memory, fresh secrets each run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "command_support.h"
#include "probe.h"
#include "util/codec.h"

namespace dravik {
namespace {

using sidecar::testing::ProbeDir;
using sidecar::testing::wait_until;
using test::Json;
using testing::App;
using testing::TempHome;

// Draws 24 characters from the printable ASCII range 33 to 126, which leaves out the space. A
// random text of that length will not turn up in a process by chance, so a match in the scan means
// a real copy.
std::string random_passphrase() {
    std::random_device device;
    std::uniform_int_distribution<int> pick(33, 126);
    std::string out;
    for (int i = 0; i < 24; ++i) out.push_back(static_cast<char>(pick(device)));
    return out;
}

// How often each needle stands in the process's writable memory; also whether any could be read.
std::vector<std::size_t> scan_memory(int pid, const std::vector<std::string>& needles, bool& read_any) {
    std::vector<std::size_t> counts(needles.size(), 0);
    read_any = false;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    // Returns zero counts with read_any still false, which lets the caller tell a process it may
    // not read from one where nothing was found.
    if (mem < 0) return counts;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        // The second permission character is the write flag: "rw-p" is scanned, "r-xp" is skipped.
        if (perms.size() < 2 || perms[1] != 'w') continue;
        const auto dash = range.find('-');
        // Addresses are hexadecimal without a prefix and the end is exclusive: "1000-3000" is a
        // region of 0x2000, or 8192, bytes.
        const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        std::string region(end - start, '\0');
        // In the mem file the offset is the process's own address. A mapping that cannot be read
        // is passed over, and a short read is cut to what came, so the zero filling is not
        // searched.
        const ssize_t got = ::pread(mem, region.data(), region.size(), static_cast<off_t>(start));
        if (got <= 0) continue;
        read_any = true;
        region.resize(static_cast<std::size_t>(got));
        // Each search resumes one byte after the last match, so overlapping copies count too: "aa"
        // stands twice in "aaa". A copy that crosses from one mapping into the next is not seen.
        for (std::size_t i = 0; i < needles.size(); ++i)
            for (auto at = region.find(needles[i]); at != std::string::npos;
                 at = region.find(needles[i], at + 1))
                ++counts[i];
    }
    ::close(mem);
    return counts;
}

// The command name in the stat line stands in parentheses and may itself hold spaces or a ")", so
// parsing starts after the last one. From "12 (a b) S 7" the rest is "S 7": the state, then the
// parent's pid.
int parent_of(std::uint32_t pid) {
    std::string line = sidecar::testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    return ppid;
}

TEST(KeeperMemory, NoSecretOfTheUnlockedSignerIsInAKeeper) {
    for (int run = 0; run < 2; ++run) {
        ProbeDir dir;
        TempHome home;
        // Both sidecars run this script, and its path is also the needle that must be found in
        // each keeper.
        const std::string program =
            dir.script("idle.sh", "echo up\n" + std::string(sidecar::testing::kIdleLoop));
        auto config = DravikConfig::defaults();
        config.sidecars = {sidecar::testing::probe_config("before", program),
                           sidecar::testing::probe_config("after", program)};
        // The configuration is written before the App is made, as the sidecars started below by id
        // are declared only there.
        std::filesystem::create_directories(home.config_dir());
        std::ofstream(home.config_dir() / "config.toml") << write_config_toml(config).value();
        App app;
        const std::string passphrase = random_passphrase();
        ASSERT_TRUE(app.invoke("signer_init", Json{{"input", {{"passphrase", passphrase}}}}).ok);

        // One keeper started while unlocked before the export, one right after it.
        const auto start = [&](const std::string& id) {
            ASSERT_TRUE(app.invoke("sidecar_start", {{"id", id}}).ok);
            // A successful start is not enough: the pid read later belongs to a running program,
            // so this waits for the listed status.
            ASSERT_TRUE(wait_until([&] {
                for (const auto& item : app.invoke("sidecar_list").value())
                    if (item["id"] == id) return item["status"] == "running";
                return false;
            }));
        };
        start("before");
        auto exported = app.invoke("export_wallet_key", Json{{"req",
                                                              {{"wallet_id", "default"},
                                                               {"passphrase", passphrase},
                                                               {"confirmed", true},
                                                               {"confirmed_again", true},
                                                               {"format", "base58"}}}});
        ASSERT_TRUE(exported.ok) << exported.text;
        const std::string encoded = test::data_json(exported)["secretKey"];
        const auto keypair = base58_decode(encoded);
        ASSERT_TRUE(keypair && keypair->size() == 64);
        // The export decodes to 64 bytes, and the first 32 are searched for as raw bytes. The
        // base58 text is a separate needle, since neither form would match the other.
        const std::string secret(keypair->begin(), keypair->begin() + 32);
        start("after");
        ASSERT_TRUE(app.invoke("signer_lock").ok);

        for (const auto& item : app.invoke("sidecar_list").value()) {
            // The listed pid is the program's; the keeper is the process that started it, hence
            // its parent.
            const int keeper = parent_of(item["pid"].get<std::uint32_t>());
            bool read_any = false;
            const auto counts = scan_memory(keeper, {secret, passphrase, encoded, program}, read_any);
            // Without this, a keeper that could not be read would pass with three zero counts.
            ASSERT_TRUE(read_any) << "keeper " << keeper << "'s memory could not be read";
            EXPECT_EQ(counts[0], 0u) << item["id"] << ": the secret key";
            EXPECT_EQ(counts[1], 0u) << item["id"] << ": the passphrase";
            EXPECT_EQ(counts[2], 0u) << item["id"] << ": the exported text";
            // What the keeper was given is there: the scan reads its memory.
            EXPECT_GT(counts[3], 0u) << item["id"] << ": the program's path";
        }
        // Ends both programs while the folder holding their script still exists.
        app.state().sidecar_registry->stop_all();
    }
}

}  // namespace
}  // namespace dravik
