// The devnet airdrop against the loopback JSON-RPC endpoint.

#include "commands/devnet.h"

#include <gtest/gtest.h>

#include <thread>

#include "command_support.h"
#include "config/config.h"
#include "peers/rpc_peer.h"
#include "signer_support.h"
#include "solana/keypair_file.h"

namespace dravik {
namespace {

using test::data_of;
using test::error_text;
using test::Json;
using test::message_of;
using testing::App;
using testing::TempHome;
namespace fs = std::filesystem;

// The four wallets each steer the command down a different path: "dev" can be funded, "main" and
// "cap" stop at the cluster check, and "gone" names a key file that SetUp never writes.
class DevnetAirdrop : public ::testing::Test {
protected:
    void SetUp() override {
        test::LogCapture::instance()->clear();
        std::string error;
        m_peer = test::RpcPeer::start(&error);
        ASSERT_TRUE(m_peer) << error;
        // A wallet on devnet with a key file; the devnet profile points at the endpoint and the
        // mainnet one at a closed port, with mainnet as the default cluster.
        auto keypair = solana::Keypair::generate();
        m_pubkey = keypair.pubkey().to_base58();
        const auto file = m_home.config_dir() / "keys" / "dev.json";
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(solana::write_keypair_file(file, keypair).is_ok());
        // `config` is a reference reached through `manager`, so `manager` has to stay alive until
        // the last wallet is added.
        auto manager = m_app->state().config_manager->write();
        auto& config = manager->config();
        config.general.default_cluster = "mainnet-beta";
        config.network.devnet.rpc_url = m_peer->url();
        config.network.mainnet.rpc_url = "http://127.0.0.1:9";
        config.wallets.push_back(
            {"dev", "Dev", "~/.config/quorvel-dravik/keys/dev.json", "devnet", WalletSource::File, false});
        config.wallets.push_back(
            {"main", "Main", "~/.config/quorvel-dravik/keys/dev.json", "mainnet", WalletSource::File, false});
        // Differs from "dev" only by the capital letter in its cluster. The airdrop refuses it
        // just like the mainnet wallet, which pins the cluster match as case-sensitive.
        config.wallets.push_back(
            {"cap", "Cap", "~/.config/quorvel-dravik/keys/dev.json", "Devnet", WalletSource::File, false});
        config.wallets.push_back(
            {"gone", "Gone", "~/.config/quorvel-dravik/keys/gone.json", "devnet", WalletSource::File, false});
    }

    void set_balance(std::uint64_t lamports) {
        m_peer->control({{"op", "set_balance"}, {"pubkey", m_pubkey}, {"lamports", lamports}});
    }
    dravik::testing::Answer airdrop(const Json& args) { return m_app->invoke("devnet_auto_airdrop", args); }
    // The expected reply of a skipped airdrop, as text. An ordered_json dumps its members in the
    // order written here, so the comparison covers key order as well, and the doubles print as 0.0
    // and 1.0, not as integers.
    std::string skipped(double balance) {
        return nlohmann::ordered_json{{"walletId", "dev"},        {"pubkey", m_pubkey},
                                      {"requestedSol", 0.0},      {"txSignature", "skipped"},
                                      {"newBalanceSol", balance}, {"cluster", "devnet"}}
            .dump();
    }

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the app starts and outlives it.
    TempHome m_home;
    std::unique_ptr<App> m_app = std::make_unique<App>();
    std::unique_ptr<test::RpcPeer> m_peer;
    std::string m_pubkey;
};

}  // namespace

TEST_F(DevnetAirdrop, RefusalsBeforeAnyRequest) {
    EXPECT_EQ(airdrop({{"walletId", "nope"}}).text, error_text("E_NOT_FOUND", "Wallet 'nope' non trovato"));
    for (const char* id : {"main", "cap"})
        EXPECT_EQ(airdrop({{"walletId", id}}).text,
                  error_text("E_VALIDATION", "Airdrop disponibile solo su devnet"));
    EXPECT_EQ(airdrop({{"walletId", "gone"}}).text,
              error_text("E_SIGNER", "Lettura keypair fallita: No such file or directory"));
    // The wallet lookup, the cluster check and the reading of the key file all come before the
    // network, so none of the four refusals above may have reached the endpoint.
    EXPECT_TRUE(m_peer->calls().empty());
    // A numeric string is not converted to a number. Argument errors are a bare JSON string,
    // unlike the refusals above, which carry an error code.
    EXPECT_EQ(
        airdrop({{"walletId", "dev"}, {"minBalanceSol", "1"}}).text,
        Json("invalid args `minBalanceSol` for command `devnet_auto_airdrop`: invalid type: string \"1\", "
             "expected f64")
            .dump());
    EXPECT_EQ(
        airdrop(Json::object()).text,
        Json("invalid args `walletId` for command `devnet_auto_airdrop`: command devnet_auto_airdrop missing "
             "required key walletId")
            .dump());
}

TEST_F(DevnetAirdrop, FundedWalletsAreSkipped) {
    set_balance(1'000'000'000);
    EXPECT_EQ(data_of(airdrop({{"walletId", "dev"}})), skipped(1.0));  // exactly at the default threshold
    EXPECT_EQ(test::LogCapture::instance()->count("Wallet 'dev' already funded (1 SOL)"), 1u);
    set_balance(0);
    // Zero and negative minimums both become a threshold of 0 lamports. An empty wallet meets
    // that, since 0 is not below 0, so even here nothing is requested.
    for (Json min : {Json(0), Json(-5), Json(-0.5)})
        EXPECT_EQ(data_of(airdrop({{"walletId", "dev"}, {"minBalanceSol", min}})), skipped(0.0));
    // One skip at the default threshold and three in the loop: a skip costs a single balance read
    // and never asks for an airdrop.
    EXPECT_EQ(m_peer->methods(), std::vector<std::string>(4, "getBalance"));
    EXPECT_EQ(m_peer->calls()[0]["params"], Json::array({m_pubkey, {{"commitment", "finalized"}}}));
}

TEST_F(DevnetAirdrop, LowBalanceGetsTwoSol) {
    // 2 SOL is below the 2.5 asked for, so the command tops up. The amount is a fixed 2 SOL and
    // not the missing 0.5, which gives 2 + 2 = 4 SOL afterwards.
    set_balance(2'000'000'000);
    auto answer = airdrop({{"walletId", "dev"}, {"minBalanceSol", 2.5}});
    auto data = answer.ordered()["data"];
    ASSERT_TRUE(answer.ok) << answer.text;
    // Compared as dumped text, because a JSON integer 2 would equal 2.0 as a value.
    EXPECT_EQ(data["requestedSol"].dump(), "2.0");
    EXPECT_EQ(data["newBalanceSol"].dump(), "4.0");
    EXPECT_EQ(data["cluster"], "devnet");
    const std::string signature = data["txSignature"];
    EXPECT_EQ(test::LogCapture::instance()->count("Airdrop requested: 2 SOL to " + m_pubkey +
                                                  " (sig: " + signature + ")"),
              1u);
    const auto methods = m_peer->methods();
    // The number of status polls is not fixed, so the first calls are checked by index and the
    // closing balance read through back().
    ASSERT_GE(methods.size(), 4u);
    EXPECT_EQ(methods[1], "requestAirdrop");
    EXPECT_EQ(m_peer->calls()[1]["params"][1], 2000000000);
    EXPECT_EQ(methods[2], "getSignatureStatuses");
    EXPECT_EQ(methods.back(), "getBalance");

    // A failing second balance read keeps the balance read before.
    set_balance(0);
    // Holds the confirmation back for one poll, so that the command is still waiting while the
    // test makes getBalance fail. The failure can't be set up earlier, because the first balance
    // read has to succeed.
    m_peer->control({{"op", "pending_polls"}, {"polls", 1}});
    std::promise<dravik::testing::Answer> done;
    std::thread runner([&] { done.set_value(airdrop({{"walletId", "dev"}})); });
    // The first half of this test already made one request, so the second one belongs to the
    // thread. Once it shows up, the first balance read is over and only the closing one can still
    // fail.
    ASSERT_TRUE(test::wait_until([&] {
        auto m = m_peer->methods();
        return std::count(m.begin(), m.end(), "requestAirdrop") == 2;
    }));
    m_peer->control(
        {{"op", "fail"}, {"method", "getBalance"}, {"code", -32000}, {"message", "down"}, {"times", -1}});
    auto later = done.get_future().get();
    runner.join();
    ASSERT_TRUE(later.ok) << later.text;
    EXPECT_EQ(later.value()["data"]["newBalanceSol"], 0.0);
}

TEST_F(DevnetAirdrop, RpcFailuresAreRpcErrors) {
    // Fails one call only, so the next airdrop gets past its balance read and reaches
    // requestAirdrop, where the second failure waits. Both give E_RPC; the message prefix tells
    // which step failed.
    m_peer->control(
        {{"op", "fail"}, {"method", "getBalance"}, {"code", -32000}, {"message", "node down"}, {"times", 1}});
    auto first = airdrop({{"walletId", "dev"}});
    EXPECT_EQ(first.value()["code"], "E_RPC");
    EXPECT_EQ(message_of(first).rfind("RPC error: ", 0), 0u);
    EXPECT_NE(message_of(first).find("node down"), std::string::npos);

    m_peer->control({{"op", "fail"},
                     {"method", "requestAirdrop"},
                     {"code", -32603},
                     {"message", "faucet dry"},
                     {"times", 1}});
    auto refused = airdrop({{"walletId", "dev"}});
    EXPECT_EQ(refused.value()["code"], "E_RPC");
    EXPECT_EQ(refused.value()["recoverable"], true);
    EXPECT_EQ(message_of(refused).rfind("Airdrop failed: ", 0), 0u);

    // Never confirmed: an RPC error instead of a reported top-up (a short wait keeps the test fast).
    m_peer->control({{"op", "status_mode"}, {"mode", "never"}});
    // Called directly, not through the dispatcher, to pass the polling settings: 3 attempts, 10 ms
    // apart. The error therefore arrives as a kind and a message instead of JSON.
    auto unconfirmed = commands::devnet_auto_airdrop_polling(
        "dev", std::nullopt, m_app->state(), commands::AirdropPolling{3, std::chrono::milliseconds(10)});
    ASSERT_TRUE(unconfirmed.is_error());
    EXPECT_EQ(unconfirmed.error().kind(), ErrorKind::Rpc);
    EXPECT_EQ(unconfirmed.error().message().rfind("Airdrop non confermato (sig: ", 0), 0u);
    const auto methods = m_peer->methods();
    // Both earlier airdrops failed before any polling, so all three status reads come from this
    // call, one for each attempt.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "getSignatureStatuses"), 3);
}

TEST(DevnetThreshold, LamportsFromSol) {
    struct Case {
        std::optional<double> sol;
        std::uint64_t lamports;
    };
    // No value means 1 SOL, and negatives count as 0. Fractions of a lamport are cut off:
    // 0.0000000019 SOL is 1.9 lamports and gives 1. An amount too large for 64 bits, such as 1e30
    // SOL, stops at the largest value instead of wrapping.
    for (const auto& c :
         {Case{std::nullopt, 1'000'000'000}, Case{0.0, 0}, Case{-3.0, 0}, Case{2.5, 2'500'000'000},
          Case{0.0000000019, 1}, Case{1e30, 18446744073709551615ull}})
        EXPECT_EQ(commands::threshold_lamports(c.sol), c.lamports);
}

}  // namespace dravik
