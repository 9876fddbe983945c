// Commands that wait on a silent endpoint hold their own threads, not the ones other commands need.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "app_harness.h"
#include "config/config.h"
#include "peers/http_peer.h"
#include "solana/keypair.h"
#include "state/app_state.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(WaitingCommands, StatusAnswersWhileBalanceReadsHangOnASilentEndpoint) {
    testing::TempHome home;
    auto app = std::make_unique<testing::App>();
    auto silent = std::make_unique<test::HttpPeer>(
        [](const test::HttpPeer::Received&, test::HttpPeer::Connection& out) { out.wait_for_stop(); });
    {
        auto manager = app->state().config_manager->write();
        for (auto* network : {&manager->config().network.devnet, &manager->config().network.mainnet,
                              &manager->config().network.localnet})
            network->rpc_url = silent->url();
    }

    const std::string pubkey = solana::Keypair::generate().pubkey().to_base58();
    constexpr int kHanging = 32;
    std::vector<std::future<testing::Answer>> balances;
    for (int i = 0; i < kHanging; ++i)
        balances.push_back(std::async(std::launch::async, [&] {
            return app->invoke("wallet_balance", {{"request", {{"pubkey", pubkey}}}});
        }));
    // The first request has reached the endpoint; the others are on their way or waiting with it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (silent->requests() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(silent->requests(), 0);

    std::vector<std::chrono::steady_clock::duration> waits;
    for (int i = 0; i < 5; ++i) {
        const auto before = std::chrono::steady_clock::now();
        auto status = app->invoke("signer_status", json::object(), 10s);
        waits.push_back(std::chrono::steady_clock::now() - before);
        EXPECT_TRUE(status.ok) << status.text;
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[waits.size() / 2], 50ms);

    // A silent endpoint that goes away ends the reads at once, with a transport error.
    silent.reset();
    for (auto& balance : balances) {
        ASSERT_EQ(balance.wait_for(20s), std::future_status::ready);
        EXPECT_FALSE(balance.get().ok);
    }
}

}  // namespace
}  // namespace dravik
