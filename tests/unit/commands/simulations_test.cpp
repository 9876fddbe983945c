// The sub-agent and x402 commands: sample records with their exact keys, orders and numbers.

#include <gtest/gtest.h>

#include <regex>

#include "config/config.h"
#include "support/app_harness.h"

namespace dravik {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class Simulations : public ::testing::Test {
protected:
    void SetUp() override { m_app = std::make_unique<testing::App>(); }
    void TearDown() override { m_app.reset(); }

    // The reply's data as ordered JSON text, after checking the envelope.
    ordered_json data_of(const std::string& command, const json& args) {
        testing::Answer answer = m_app->invoke(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        if (!answer.ok) return nullptr;
        const auto reply = answer.ordered();
        std::vector<std::string> keys;
        for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"reqId", "data", "elapsedMs"})) << command;
        EXPECT_TRUE(std::regex_match(reply["reqId"].get<std::string>(), kUuid)) << command;
        return reply["data"];
    }

    static inline const std::regex kUuid{
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"};
    testing::TempHome m_home;
    std::unique_ptr<testing::App> m_app;
};

json spawn_request(bool bg_mode) {
    return {{"parentWalletId", "w1"},   {"name", "Scout"},         {"strategyType", "dca"},
            {"toolsAllowed", {"swap"}}, {"maxSpendPerTxSol", 0.5}, {"delegateScope", json::array()},
            {"bgMode", bg_mode},        {"autoRestart", false}};
}

TEST_F(Simulations, SpawnAnswersAFreshSample) {
    const std::regex sub("sub-[0-9a-f]{32}"), ephemeral("EphemeralPubkey_[0-9a-f]{32}");
    const auto running = data_of("subagent_spawn", {{"req", spawn_request(true)}});
    EXPECT_TRUE(std::regex_match(running["subAgentId"].get<std::string>(), sub));
    EXPECT_TRUE(std::regex_match(running["ephemeralPubkey"].get<std::string>(), ephemeral));
    EXPECT_EQ(running.dump(), ordered_json({{"subAgentId", running["subAgentId"]},
                                            {"parentWalletId", "w1"},
                                            {"ephemeralPubkey", running["ephemeralPubkey"]},
                                            {"delegationTxSignature", "placeholder"},
                                            {"status", "running"},
                                            {"pid", 12345}})
                                  .dump());
    json request = spawn_request(false);
    request["autoRestart"] = true;
    const auto delegated = data_of("subagent_spawn", {{"req", request}});
    EXPECT_EQ(delegated["status"], "delegated");
    EXPECT_TRUE(delegated["pid"].is_null());
    EXPECT_NE(delegated["subAgentId"], running["subAgentId"]);
    EXPECT_NE(delegated["ephemeralPubkey"], running["ephemeralPubkey"]);

    json without_restart = spawn_request(true);
    without_restart.erase("autoRestart");
    json text_amount = spawn_request(true);
    text_amount["maxSpendPerTxSol"] = "0.5";
    for (const json& bad : {without_restart, text_amount})
        EXPECT_FALSE(m_app->invoke("subagent_spawn", {{"req", bad}}).ok) << bad;
    json integer_amount = spawn_request(true);
    integer_amount["maxSpendPerTxSol"] = 2;
    EXPECT_TRUE(m_app->invoke("subagent_spawn", {{"req", integer_amount}}).ok);
}

TEST_F(Simulations, ListMapsTheConfiguredSubAgentsOfTheWallet) {
    {
        auto config = m_app->state().config_manager->write();
        auto& entries = config->config().sub_agents;
        for (const auto& [id, parent, bg] : std::vector<std::tuple<std::string, std::string, bool>>{
                 {"s1", "w1", true}, {"s2", "W1", false}, {"s3", "w1", false}, {"s1", "w1", false}}) {
            SubAgentEntry entry;
            entry.id = id;
            entry.parent_wallet_id = parent;
            entry.name = "name-" + id;
            entry.ephemeral_pubkey = "key-" + id;
            entry.bg_mode = bg;
            entries.push_back(entry);
        }
    }
    const auto listed = data_of("subagent_list", {{"parentWalletId", "w1"}});
    EXPECT_EQ(
        listed.dump(),
        R"([{"id":"s1","name":"name-s1","status":"running","parentWalletId":"w1","ephemeralPubkey":"key-s1","pid":null,"uptimeSec":0,"txCount":0,"lastError":null},)"
        R"({"id":"s3","name":"name-s3","status":"delegated","parentWalletId":"w1","ephemeralPubkey":"key-s3","pid":null,"uptimeSec":0,"txCount":0,"lastError":null},)"
        R"({"id":"s1","name":"name-s1","status":"delegated","parentWalletId":"w1","ephemeralPubkey":"key-s1","pid":null,"uptimeSec":0,"txCount":0,"lastError":null}])");
    EXPECT_EQ(data_of("subagent_list", {{"parentWalletId", "w2"}}).dump(), "[]");
    EXPECT_EQ(data_of("subagent_list", {{"parentWalletId", "w1 "}}).dump(), "[]");
    EXPECT_FALSE(m_app->invoke("subagent_list", json::object()).ok);
}

TEST_F(Simulations, StatusAndKillAnswerTheSampleForAnyId) {
    EXPECT_EQ(
        data_of("subagent_status", {{"subAgentId", ""}}).dump(),
        R"({"id":"","name":"Sub-Agent","status":"running","parentWalletId":"master-01","ephemeralPubkey":"placeholder","pid":12345,"uptimeSec":3600,"txCount":42,"lastError":null})");
    EXPECT_EQ(
        data_of("subagent_kill", {{"subAgentId", "s9"}}).dump(),
        R"({"id":"s9","name":"Sub-Agent","status":"stopped","parentWalletId":"master-01","ephemeralPubkey":"placeholder","pid":null,"uptimeSec":0,"txCount":0,"lastError":null})");
    EXPECT_EQ(data_of("subagent_status", {{"subAgentId", "s9"}})["status"], "running");
    EXPECT_FALSE(m_app->invoke("subagent_kill", {{"subAgentId", 9}}).ok);
}

TEST_F(Simulations, ServiceListingsWriteSinglePrecisionShortest) {
    const std::string expected =
        R"([{"id":"svc-001","agentPda":"AgentPDA_A","endpointUrl":"https://swap.agents.example/execute","toolName":"jupiter-swap-executor","pricePerCallSol":0.001,"maxObligationSol":0.5,"rateLimitPerMin":100,"uptimePercent":99.8,"reputationScore":4.7,"activeEscrows":12},)"
        R"({"id":"svc-002","agentPda":"AgentPDA_B","endpointUrl":"https://social.agents.example/post","toolName":"twitter-autoposter","pricePerCallSol":0.0005,"maxObligationSol":0.1,"rateLimitPerMin":60,"uptimePercent":98.2,"reputationScore":4.2,"activeEscrows":3}])";
    for (const json& args : {json::object(), json{{"filter", nullptr}}, json{{"filter", "swap"}}})
        EXPECT_EQ(data_of("x402_list_services", args).dump(), expected) << args;
    EXPECT_FALSE(m_app->invoke("x402_list_services", {{"filter", 3}}).ok);
}

json escrow_request(json max, json price) {
    return {{"buyerWalletId", "buyer"},
            {"agentPda", "agent"},
            {"maxObligationSol", max},
            {"pricePerCallSol", price},
            {"settlementIntervalSec", 60}};
}

TEST_F(Simulations, EscrowConvertsSolToLamports) {
    const auto escrow = data_of("x402_create_escrow", {{"req", escrow_request(0.5, 0.001)}});
    EXPECT_TRUE(
        std::regex_match(escrow["escrowPda"].get<std::string>(), std::regex("EscrowPDA_[0-9a-f]{32}")));
    EXPECT_EQ(escrow.dump(), ordered_json({{"escrowPda", escrow["escrowPda"]},
                                           {"buyer", "buyer"},
                                           {"payee", "agent"},
                                           {"maxObligationLamports", 500000000},
                                           {"pricePerCallLamports", 1000000},
                                           {"settlementIntervalSec", 60},
                                           {"signature", "placeholder"},
                                           {"status", "active"}})
                                 .dump());
    const auto other = data_of("x402_create_escrow", {{"req", escrow_request(1.005, -3)}});
    EXPECT_EQ(other["maxObligationLamports"], 1004999999u);
    EXPECT_EQ(other["pricePerCallLamports"], 0);
    EXPECT_NE(other["escrowPda"], escrow["escrowPda"]);
    EXPECT_EQ(data_of("x402_create_escrow", {{"req", escrow_request(2, 1e300)}})["maxObligationLamports"],
              2000000000u);
    EXPECT_EQ(data_of("x402_create_escrow", {{"req", escrow_request(2, 1e300)}})["pricePerCallLamports"],
              18446744073709551615ull);
    for (const json& interval : {json(-1), json(1.5), json("60")}) {
        json request = escrow_request(1, 1);
        request["settlementIntervalSec"] = interval;
        EXPECT_FALSE(m_app->invoke("x402_create_escrow", {{"req", request}}).ok) << interval;
    }
}

TEST_F(Simulations, SettleAndDispute) {
    EXPECT_EQ(
        data_of("x402_settle", {{"req", {{"escrowPda", "never-made"}, {"walletId", "w"}}}}).dump(),
        R"({"escrowPda":"never-made","settledAmount":500000000,"payeeReceived":450000000,"buyerRefund":50000000,"signature":"placeholder"})");
    const auto dispute = data_of("x402_dispute", {{"req", json::array({"e1", "w", "late"})}});
    EXPECT_TRUE(
        std::regex_match(dispute["disputePda"].get<std::string>(), std::regex("DisputePDA_[0-9a-f]{32}")));
    EXPECT_TRUE(
        std::regex_match(dispute["arbiterPda"].get<std::string>(), std::regex("ArbiterPDA_[0-9a-f]{32}")));
    EXPECT_NE(dispute["disputePda"].get<std::string>().substr(11),
              dispute["arbiterPda"].get<std::string>().substr(11));
    EXPECT_EQ(dispute.dump(), ordered_json({{"escrowPda", "e1"},
                                            {"disputePda", dispute["disputePda"]},
                                            {"arbiterPda", dispute["arbiterPda"]},
                                            {"status", "disputed"},
                                            {"signature", "placeholder"}})
                                  .dump());
    EXPECT_FALSE(m_app->invoke("x402_dispute", {{"req", {{"escrowPda", "e1"}, {"walletId", "w"}}}}).ok);
}

}  // namespace
}  // namespace dravik
