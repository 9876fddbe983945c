// How long a status read of the keystore waits while a strong-profile unlock runs: the signer
// service's unlock (after) beside a baseline in the same run that derives the key under the
// keystore's write lock, as the unlock used to (before). Per unlock the slowest read counts;
// medians over the runs.
//
//   build/bench/signer_wait_bench [runs=7]

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <vector>

#include "runtime/guarded.h"
#include "runtime/runtime.h"
#include "signer/keystore.h"
#include "signer/service.h"

using namespace dravik;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPassphrase = "bench passphrase";

class DiscardingStore final : public signer::CredentialStore {
public:
    Status<signer::CredentialStoreError> write_password(std::string_view, std::string_view,
                                                        std::string_view) override {
        return ok();
    }
};

struct Waits {
    double slowest_ms = 0;
    double median_us = 0;
};

// Reads with read() while unlock() runs in another thread.
Waits reads_during(const std::function<bool()>& unlock, const std::function<bool()>& read) {
    std::atomic<bool> running{true};
    auto unlocked = std::async(std::launch::async, [&] {
        const bool ok = unlock();
        running = false;
        return ok;
    });
    std::vector<double> waits;
    while (running) {
        const auto before = Clock::now();
        if (!read()) std::fprintf(stderr, "the read failed\n");
        waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    if (!unlocked.get()) std::fprintf(stderr, "the unlock failed\n");
    std::sort(waits.begin(), waits.end());
    if (waits.empty()) return {};
    return {waits.back() / 1000.0, waits[waits.size() / 2]};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // A positional number only: the README's loop passes Google Benchmark flags to every bench.
    int runs = 7;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') runs = std::max(1, std::atoi(argv[i]));
    char pattern[] = "/tmp/dravik-wait-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    {
        runtime::Runtime runtime;
        signer::SignerService::Options options;
        options.credential_store = std::make_shared<DiscardingStore>();
        auto service = signer::SignerService::new_with_dir(dir, runtime, options);
        if (service->create_keystore(kPassphrase, signer::SecurityProfile::Strong).is_error()) return 1;
        if (service->lock().is_error()) return 1;

        // The baseline: the same keystore behind one lock, unlocked under its write lock.
        signer::Keystore copy(options.credential_store);
        if (copy.load_from_file(service->keystore_path()).is_error()) return 1;
        runtime::RwGuarded<signer::Keystore> guarded(std::move(copy));

        std::vector<double> before_slowest, before_median, after_slowest, after_median;
        for (int run = 0; run < runs; ++run) {
            const Waits before = reads_during([&] { return guarded.write()->unlock(kPassphrase).is_ok(); },
                                              [&] { return guarded.read()->has_data(); });
            guarded.write()->lock();
            const Waits after = reads_during([&] { return service->unlock(kPassphrase, 15).is_ok(); },
                                             [&] { return service->has_data(); });
            if (service->lock().is_error()) return 1;
            before_slowest.push_back(before.slowest_ms);
            before_median.push_back(before.median_us);
            after_slowest.push_back(after.slowest_ms);
            after_median.push_back(after.median_us);
        }
        const double before = median(before_slowest), after = median(after_slowest);
        std::printf("status read during a strong unlock, %d runs (medians)\n", runs);
        std::printf("  key derived under the write lock: slowest read %8.3f ms, typical read %7.2f us\n",
                    before, median(before_median));
        std::printf("  signer service's unlock:          slowest read %8.3f ms, typical read %7.2f us\n",
                    after, median(after_median));
        std::printf("  ratio of the slowest reads (after / before): %.4f\n", after / before);
        runtime.shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
