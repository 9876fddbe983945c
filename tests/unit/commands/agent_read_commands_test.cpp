// agent_get_profile and dashboard_get_stats against account fixtures that the endpoint lays out
// the way the registry program writes them.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "chain_fixture.h"
#include "http/budget.h"
#include "solana/rpc_client.h"

namespace dravik {
namespace {

using nlohmann::json;
using solana::Keypair;
using solana::Pubkey;
using testing::Answer;

// Drives the profile and dashboard commands through invoke and checks their replies, their log
// lines and the requests that reach the test endpoint. Tests first lay out accounts with control
// operations, with stats and stake accounts placed at addresses derived from the agent's own, then
// call the command and compare. The profile starts from one agent key and reads its two secondary
// accounts; the dashboard starts from the loaded wallet and keystore keys and scans for their
// agents. Tests that need other start-up settings call TearDown and start again before they load a
// key or invoke anything.
class ReadCommands : public testing::ChainCommands {
protected:
    // An agent account of the registry for the wallet, at the wallet's agent address.
    Pubkey put_agent(const Pubkey& wallet, json extra = json::object()) {
        const Pubkey agent = registry::agent_address(wallet, m_program).value();
        // The nested json::array calls are needed: nlohmann::json turns a braced list of pairs
        // that begin with a string into an object, so {{"k", "v"}} would become {"k": "v"} and not
        // a list holding one pair.
        json op = {{"op", "agent_account"},
                   {"pubkey", agent.to_base58()},
                   {"owner", m_program.to_base58()},
                   {"wallet", wallet.to_base58()},
                   {"name", "Bot"},
                   {"description", "Trades"},
                   {"protocols", {"a2a", "mcp"}},
                   {"capabilities",
                    json::array({json::array({"data:read", json::array({json::array({"k", "v"})})})})},
                   {"pricing", json::array({json::array({"basic", 5000, 10, "sol"})})}};
        // Fields in extra replace defaults of the same name and add the rest, so a caller can
        // damage the layout, as with "cut" or "capability_count", while the other fields stay
        // valid.
        op.update(extra);
        control(op);
        return agent;
    }
    // Both derivations take the agent's address, not the wallet's, and depend on m_program, so an
    // agent has to be laid out before its secondary accounts can be placed.
    Pubkey stats_of(const Pubkey& agent) { return registry::stats_address(agent, m_program).value(); }
    Pubkey stake_of(const Pubkey& agent) { return registry::stake_address(agent, m_program).value(); }

    json profile(const Pubkey& agent) {
        Answer answer = invoke("agent_get_profile", {{"pubkey", agent.to_base58()}});
        // ASSERT_TRUE works only in functions returning void, so a failure is recorded here and
        // the caller goes on with a null json.
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? answer.value() : json();
    }
};

// ---------------------------------------------------------------- agent_get_profile

TEST_F(ReadCommands, ProfileDecodesTheAgentItsStatsAndItsStake) {
    const Pubkey wallet = Keypair::generate().pubkey();
    const Pubkey agent = put_agent(wallet);
    control({{"op", "stats_account"},
             {"pubkey", stats_of(agent).to_base58()},
             {"owner", m_program.to_base58()},
             {"calls", 42},
             {"volume", 1500000000},
             {"reputation", 87}});
    // One lamport short of a SOL. With four decimals 0.999999999 rounds to "1.0000 SOL", where
    // cutting off digits would give "0.9999 SOL".
    control({{"op", "stake_account"},
             {"pubkey", stake_of(agent).to_base58()},
             {"owner", m_program.to_base58()},
             {"amount", 999999999}});
    ::testing::internal::CaptureStderr();
    Answer answer = invoke("agent_get_profile", {{"pubkey", agent.to_base58()}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;

    // Key order is checked on the ordered form, because plain nlohmann::json keeps its keys sorted
    // and would hide a change in the order sent to the client.
    const auto reply = answer.ordered();
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"agent", "stakedAmount", "stakeAccountExists", "activeEscrows",
                                              "totalSettled", "totalCalls", "totalVolume", "reputationScore",
                                              "hasVault", "sessionCount", "memoryCount", "isPublished",
                                              "discoveryUrl"}));
    json value = answer.value();
    const std::string created = value["agent"]["createdAt"];
    // The fraction may have 0, 3, 6 or 9 digits, but the offset has to be written as +00:00; a
    // trailing Z does not match.
    EXPECT_TRUE(std::regex_match(
        created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    // Text comparison gives time order here: the fields have fixed widths from the year down and
    // the offset is the same. Differing fraction lengths also sort rightly, since '+' comes before
    // '.' and before the digits.
    EXPECT_GE(value["agent"]["updatedAt"].get<std::string>(), created);
    // The two times vary from run to run, so they are removed once checked and the rest can be
    // compared as a whole. In that comparison totalSettled and totalVolume both show the stats
    // account's volume, 1500000000 lamports as "1.5000 SOL".
    value["agent"].erase("createdAt");
    value["agent"].erase("updatedAt");
    EXPECT_EQ(value, json({{"agent",
                            {{"pubkey", agent.to_base58()},
                             {"owner", wallet.to_base58()},
                             {"name", "Bot"},
                             {"description", "Trades"},
                             {"protocols", {"a2a", "mcp"}},
                             {"state", "Published"}}},
                           {"stakedAmount", "1.0000 SOL"},
                           {"stakeAccountExists", true},
                           {"activeEscrows", 0},
                           {"totalSettled", "1.5000 SOL"},
                           {"totalCalls", 42},
                           {"totalVolume", "1.5000 SOL"},
                           {"reputationScore", 87},
                           {"hasVault", false},
                           {"sessionCount", 0},
                           {"memoryCount", 0},
                           {"isPublished", true},
                           {"discoveryUrl", "https://explorer.test/agents/" + agent.to_base58()}}));
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[BRQ\] agent_get_profile ✅ elapsed=\d+ms\n)"))) << log;
    // The three reads in their order, nothing else.
    EXPECT_EQ(m_peer->methods(),
              (std::vector<std::string>{"getAccountInfo", "getAccountInfo", "getAccountInfo"}));
    // The first read is the agent itself, so index 1 is the stats account and index 2 the stake
    // account. Swapping those two reads would leave the method list unchanged and fail only here.
    const json calls = m_peer->calls();
    EXPECT_EQ(calls[1]["params"][0], stats_of(agent).to_base58());
    EXPECT_EQ(calls[2]["params"][0], stake_of(agent).to_base58());
}

// The agent stays valid in each case, so the command has to succeed. An account that exists but is
// too short or has the wrong owner must look the same as a missing one, down to stakeAccountExists
// being false.
TEST_F(ReadCommands, SecondaryAccountsThatCannotBeUsedGiveZeros) {
    const Pubkey foreign = Keypair::generate().pubkey();
    const struct {
        const char* name;
        json stats;  // null: no account
        json stake;
    } cases[] = {
        {"no stats, no stake", nullptr, nullptr},
        {"stats of 24 bytes, stake of 8", {{"size", 24}, {"calls", 5}}, {{"size", 8}, {"amount", 5}}},
        {"owned by another program",
         {{"owner", foreign.to_base58()}, {"calls", 5}},
         {{"owner", foreign.to_base58()}, {"amount", 5}}},
    };
    for (const auto& c : cases) {
        // The program is added again after each reset, before the case lays out its agent.
        control({{"op", "reset"}});
        control({{"op", "add_program"}, {"program_id", m_program.to_base58()}});
        const Pubkey agent = put_agent(Keypair::generate().pubkey());
        if (!c.stats.is_null()) {
            json op = {{"op", "stats_account"},
                       {"pubkey", stats_of(agent).to_base58()},
                       {"owner", m_program.to_base58()}};
            // The case's fields are applied last, so a foreign "owner" takes the place of the
            // registry program's. The nonzero calls and amounts make a wrongly accepted account
            // show up as something other than zero.
            op.update(c.stats);
            control(op);
        }
        if (!c.stake.is_null()) {
            json op = {{"op", "stake_account"},
                       {"pubkey", stake_of(agent).to_base58()},
                       {"owner", m_program.to_base58()}};
            op.update(c.stake);
            control(op);
        }
        const json value = profile(agent);
        EXPECT_EQ(value["totalCalls"], 0) << c.name;
        EXPECT_EQ(value["reputationScore"], 0) << c.name;
        EXPECT_EQ(value["totalVolume"], "0.0000 SOL") << c.name;
        EXPECT_EQ(value["totalSettled"], "0.0000 SOL") << c.name;
        EXPECT_EQ(value["stakedAmount"], "0.0000 SOL") << c.name;
        EXPECT_EQ(value["stakeAccountExists"], false) << c.name;
    }
}

TEST_F(ReadCommands, ProfileFailures) {
    const Pubkey wallet = Keypair::generate().pubkey();
    const Pubkey absent = Keypair::generate().pubkey();
    const Pubkey plain = Keypair::generate().pubkey();
    control({{"op", "set_account"},
             {"pubkey", plain.to_base58()},
             {"owner", "11111111111111111111111111111111"},
             {"lamports", 5}});
    // The agent's data is altered by "cut", while its address and owner stay those of a proper
    // agent. The request therefore gets past the ownership check and fails later, in decoding.
    const Pubkey cut = put_agent(wallet, {{"cut", 10}});
    // A capability count that promises more entries than the data holds.
    const Pubkey overclaimed = put_agent(Keypair::generate().pubkey(), {{"capability_count", 5}});
    const struct {
        const char* name;
        json args;
        json error;
        // Whether the command's log line is expected. A key that does not parse is refused before
        // the line is written; a missing or foreign account is found out later and still leaves
        // one.
        bool logged;
    } cases[] = {
        {"not base58",
         {{"pubkey", "0OIl"}},
         testing::ChainCommands::error_json("E_BRQ", "Pubkey non valida: Invalid Base58 string"),
         false},
        {"wrong size",
         {{"pubkey", "abc"}},
         testing::ChainCommands::error_json("E_BRQ", "Pubkey non valida: String is the wrong size"),
         false},
        {"absent",
         {{"pubkey", absent.to_base58()}},
         testing::ChainCommands::error_json("E_BRQ",
                                            "Agent account " + absent.to_base58() + " non trovato on-chain"),
         true},
        {"plain wallet",
         {{"pubkey", plain.to_base58()}},
         testing::ChainCommands::error_json("E_BRQ", "Account non posseduto dal programma BRQ"),
         true},
    };
    // "0OIl" consists of the four characters that Base58 leaves out, while "abc" is valid Base58
    // but decodes to 3 bytes instead of 32. That is why the two bad keys give different messages.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const json error = error_of(invoke("agent_get_profile", c.args));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(log.find("[BRQ] agent_get_profile") != std::string::npos, c.logged)
            << c.name << ": " << log;
    }
    // Undecodable data is reported as an internal error and, unlike a missing or foreign account,
    // leaves no log line behind.
    for (const Pubkey& key : {cut, overclaimed}) {
        ::testing::internal::CaptureStderr();
        const json error = error_of(invoke("agent_get_profile", {{"pubkey", key.to_base58()}}));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error["code"], "E_INTERNAL");
        // rfind with position 0 tests for a prefix: it returns 0 only if the message starts with
        // "Task join: ". The text after it is left open.
        EXPECT_EQ(error["message"].get<std::string>().rfind("Task join: ", 0), 0u) << error;
        EXPECT_EQ(log.find("[BRQ] agent_get_profile"), std::string::npos) << log;
    }
    // The argument reader refuses a missing or non-text key before anything runs.
    EXPECT_FALSE(invoke("agent_get_profile", json::object()).ok);
    EXPECT_FALSE(invoke("agent_get_profile", {{"pubkey", 5}}).ok);
}

TEST_F(ReadCommands, AFailedRequestIsAnRpcErrorWithItsCause) {
    const Pubkey agent = put_agent(Keypair::generate().pubkey());
    // With "times" at 1 the fault meets only the first getAccountInfo, which is the read of the
    // agent. A failure there ends the command with E_RPC and must not be taken for an account that
    // does not exist.
    control({{"op", "fail"},
             {"method", "getAccountInfo"},
             {"code", -32005},
             {"message", "node is behind"},
             {"times", 1}});
    EXPECT_EQ(error_of(invoke("agent_get_profile", {{"pubkey", agent.to_base58()}})),
              error_json("E_RPC", "get_account_info: RPC response error -32005: node is behind"));
    // The same agent is asked for again with the fault used up, which shows that the earlier error
    // was not kept.
    EXPECT_EQ(profile(agent)["agent"]["name"], "Bot");
}

TEST_F(ReadCommands, ProfileOfAnUnreachableEndpointIsAnRpcError) {
    // The fixture is already running when the body begins, so it is taken down before the second
    // start. googletest calls TearDown once more after the body, and that call ends the second
    // start.
    TearDown();
    start("", false);
    const json error =
        error_of(invoke("agent_get_profile", {{"pubkey", Keypair::generate().pubkey().to_base58()}}));
    EXPECT_EQ(error["code"], "E_RPC");
    // Only the start of the cause is fixed, as the remainder depends on how the connection failed.
    EXPECT_NE(error["message"].get<std::string>().find("get_account_info: error sending request"),
              std::string::npos)
        << error;
}

TEST_F(ReadCommands, ProfileWithABadProgramIdIsAnInternalError) {
    TearDown();
    start("not-base58!");
    // The requested key is a valid one, so the program ID is the only thing left that can fail to
    // parse. It also gets its own message and code, E_INTERNAL where a bad key gives E_BRQ.
    EXPECT_EQ(error_of(invoke("agent_get_profile", {{"pubkey", Keypair::generate().pubkey().to_base58()}})),
              error_json("E_INTERNAL", "Program ID non valido: Invalid Base58 string"));
}

// ---------------------------------------------------------------- dashboard_get_stats

const json kZeroTotals = {{"totalAgents", 0},          {"publishedAgents", 0}, {"totalCalls", 0},
                          {"totalVolume", "0.00 SOL"}, {"activeEscrows", 0},   {"receiptsCount", 0},
                          {"totalStaked", "0.00 SOL"}, {"readRefused", false}};

// With neither a wallet nor a keystore key there is no owner to scan for, so zeros are a proper
// answer here. The other dashboard tests load a key first, or they would end on this path.
TEST_F(ReadCommands, DashboardWithoutAKeyIsZeroAndAsksNothing) {
    ::testing::internal::CaptureStderr();
    Answer answer = invoke("dashboard_get_stats");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok);
    // The raw text is compared so that key order counts too. Amounts carry two decimals here,
    // against four in the profile.
    EXPECT_EQ(
        answer.text,
        R"({"totalAgents":0,"publishedAgents":0,"totalCalls":0,"totalVolume":"0.00 SOL","activeEscrows":0,"receiptsCount":0,"totalStaked":"0.00 SOL","readRefused":false})");
    EXPECT_TRUE(m_peer->calls().empty());
    EXPECT_EQ(log.find("[BRQ]"), std::string::npos);
}

TEST_F(ReadCommands, DashboardTotalsTheAgentsOfTheKeystoreAndTheWallet) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    const Pubkey keystore = unlock_keystore();
    const Pubkey other = Keypair::generate().pubkey();

    const Pubkey first = put_agent(wallet.pubkey());
    const Pubkey second = put_agent(keystore);
    const Pubkey third = put_agent(other);  // another wallet's: not counted
    const std::string program = m_program.to_base58();
    // A stats account of 24 bytes is enough for the dashboard, though the profile treats one of
    // that size as unusable. The expected totals include it: 3 + 4 = 7 calls, and 1.0 + 0.5 = 1.50
    // SOL of volume.
    control({{"op", "stats_account"},
             {"pubkey", stats_of(first).to_base58()},
             {"owner", program},
             {"calls", 3},
             {"volume", 1000000000},
             {"size", 24}});
    control({{"op", "stats_account"},
             {"pubkey", stats_of(second).to_base58()},
             {"owner", program},
             {"calls", 4},
             {"volume", 500000000}});
    control({{"op", "stats_account"},
             {"pubkey", stats_of(third).to_base58()},
             {"owner", program},
             {"calls", 100}});
    // 32000000 lamports are 0.032 SOL, shown as "0.03 SOL" with two decimals.
    control({{"op", "stake_account"},
             {"pubkey", stake_of(first).to_base58()},
             {"owner", program},
             {"amount", 32000000}});
    control({{"op", "stake_account"},
             {"pubkey", stake_of(second).to_base58()},
             {"owner", program},
             {"amount", 7},
             {"size", 8}});
    // Accounts naming the agents: an active escrow, one of 80 bytes at zero, one of 79 bytes,
    // one naming another wallet's agent, one of another program.
    int n = 0;
    // Each call lays out a fresh account that names an agent, so that size, amount, agent and
    // owner can be varied one at a time around the single account that counts as active.
    auto named = [&](const Pubkey& agent, std::uint64_t amount, int size, const std::string& owner) {
        control({{"op", "named_account"},
                 {"pubkey", Keypair::generate().pubkey().to_base58()},
                 {"owner", owner},
                 {"agent", agent.to_base58()},
                 {"amount", amount},
                 {"size", size}});
        ++n;
    };
    // Only this account is an active escrow: it has 80 bytes, a nonzero amount, the registry
    // program as owner and an agent of one of the loaded keys. The next two miss on amount or
    // size, yet still belong to receiptsCount, which makes 3. The last two count nowhere.
    named(first, 5, 80, program);
    named(first, 0, 80, program);
    named(second, 5, 79, program);
    named(third, 5, 80, program);
    named(second, 5, 80, Keypair::generate().pubkey().to_base58());

    ::testing::internal::CaptureStderr();
    Answer answer = invoke("dashboard_get_stats");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value(), json({{"totalAgents", 2},
                                    {"publishedAgents", 2},
                                    {"totalCalls", 7},
                                    {"totalVolume", "1.50 SOL"},
                                    {"activeEscrows", 1},
                                    {"receiptsCount", 3},
                                    {"totalStaked", "0.03 SOL"},
                                    {"readRefused", false}}));
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[BRQ\] dashboard_get_stats ✅ elapsed=\d+ms\n)")))
        << log;

    // One owner scan per key, two reads and two scans per agent, each scan as asked.
    const json calls = m_peer->calls();
    std::vector<std::string> methods;
    for (const auto& call : calls) methods.push_back(call["method"]);
    // The keystore's key comes before the wallet's. Each owner scan is followed at once by the
    // stats and stake reads of the agent it found, and the four scans for accounts naming an agent
    // wait until both owners are done.
    EXPECT_EQ(methods, (std::vector<std::string>{"getProgramAccounts", "getAccountInfo", "getAccountInfo",
                                                 "getProgramAccounts", "getAccountInfo", "getAccountInfo",
                                                 "getProgramAccounts", "getProgramAccounts",
                                                 "getProgramAccounts", "getProgramAccounts"}));
    // The filter makes the endpoint return only accounts that hold the owner's key at byte 8, so
    // other wallets' agents never reach the totals.
    EXPECT_EQ(calls[0]["params"],
              json::array({program,
                           {{"commitment", "confirmed"},
                            {"encoding", "base64"},
                            {"withContext", false},
                            {"filters", {{{"memcmp", {{"offset", 8}, {"bytes", keystore.to_base58()}}}}}}}}));
    EXPECT_EQ(calls[3]["params"][1]["filters"][0]["memcmp"]["bytes"], wallet.pubkey().to_base58());
    // Accounts naming an agent are matched at byte 40, not 8. The keystore's agent, second, is
    // scanned for first, in line with the owner order.
    EXPECT_EQ(calls[6]["params"][1]["filters"][0]["memcmp"],
              json({{"offset", 40}, {"bytes", second.to_base58()}}));
}

TEST_F(ReadCommands, AnUnreachableEndpointIsAFailureNotZeroTotals) {
    TearDown();
    start("", false);
    // A key has to be loaded, since without one the command answers with zeros and never contacts
    // the endpoint.
    load_wallet(Keypair::generate());
    ::testing::internal::CaptureStderr();
    Answer answer = invoke("dashboard_get_stats");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.ok) << answer.text;
    const json error = error_of(answer);
    EXPECT_EQ(error["code"], "E_RPC") << error;
    EXPECT_EQ(error["message"].get<std::string>().rfind("get_program_accounts: ", 0), 0u) << error;
    // The log line marks the end of the run and not its result, so it is expected after a failure
    // as well.
    EXPECT_NE(log.find("[BRQ] dashboard_get_stats ✅"), std::string::npos) << log;
}

// The owner scan tells which agents exist, so without it no total means anything and the command
// fails. A later read concerns one agent only: when it fails, the agent is still counted and the
// reply is a success.
TEST_F(ReadCommands, AFailedOwnerScanIsAFailureAndAFailedLaterReadIsNot) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    put_agent(wallet.pubkey());
    struct Case {
        const char* name;
        const char* method;  // the first call of this method fails once
        bool fails;
    };
    const Case cases[] = {
        {"the owner scan answered with an error", "getProgramAccounts", true},
        {"a stats account read answered with an error", "getAccountInfo", false},
    };
    for (const auto& c : cases) {
        // The fault is set anew for each case and is used up by the first matching call. For
        // getAccountInfo that is the stats read, because the agent itself arrives in the owner
        // scan's reply.
        control({{"op", "fail"},
                 {"method", c.method},
                 {"times", 1},
                 {"code", -32005},
                 {"message", "node is behind"}});
        ::testing::internal::CaptureStderr();
        Answer answer = invoke("dashboard_get_stats");
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.ok, !c.fails) << c.name << ": " << answer.text;
        if (c.fails)
            EXPECT_EQ(error_of(answer),
                      error_json("E_RPC", "get_program_accounts: RPC response error -32005: node is behind"))
                << c.name;
        else
            EXPECT_EQ(answer.value()["totalAgents"], 1) << c.name;
    }
}

TEST_F(ReadCommands, DashboardSaysSoWhenAReadWasRefused) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    put_agent(wallet.pubkey());
    struct Case {
        const char* name;
        std::function<void()> refuse;  // makes one read of the job too large to read
        int agents;                    // then the agents counted; every other total is zero
    };
    // Declared before the cases because a lambda captures it by reference. It has to outlive
    // refuse(), as the budget must stay occupied while the command runs.
    http::MemoryBudget::Lease others;
    const Case cases[] = {
        {"the owner scan beyond the memory left for replies",
         [&] {
             // Other reads hold all but 1 MiB; the owner scan answers 2 MiB of accounts.
             others = solana::reply_budget().lease();
             // Grows the lease to whatever is free less 1 MiB (1 << 20 bytes), taking account of
             // what is already in use. The scan reply then cannot fit: 2000 accounts of 700 bytes
             // are 1400000 bytes, and about 1.87 million characters in Base64. A failed ASSERT
             // here leaves only the lambda, not the test.
             ASSERT_TRUE(others.grow(solana::kReplyBudget - solana::reply_budget().in_use() - (1u << 20)));
             control({{"op", "bulk_accounts"}, {"count", 2000}, {"size", 700}, {"times", 1}});
         },
         0},
        {"a stats account over its reply cap",
         [&] {
             // Base64 writes 3 bytes as 4 characters, so the body is as long as the largest
             // account's data once encoded, plus 128 KiB to push it over the cap. Its length is
             // what matters; it holds nothing but spaces.
             control({{"op", "raw_reply"},
                      {"method", "getAccountInfo"},
                      {"times", 1},
                      {"body", std::string(solana::kMaxAccountDataSize / 3 * 4 + 128 * 1024, ' ')}});
         },
         1},
    };
    for (const auto& c : cases) {
        c.refuse();
        ::testing::internal::CaptureStderr();
        Answer answer = invoke("dashboard_get_stats");
        ::testing::internal::GetCapturedStderr();
        // Given back before the assertions, so that the next case and the closing call have the
        // whole budget again. In the second case nothing was taken.
        others.release();
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer.text;
        // The agent has no stats, stake or escrow accounts, so only the agent count and the flag
        // can differ from zero totals. A refused owner scan yields 0 agents and a refused stats
        // read still counts 1, but both are successes with readRefused set, unlike the RPC error
        // on an owner scan.
        json totals = kZeroTotals;
        totals["totalAgents"] = c.agents;
        totals["readRefused"] = true;
        EXPECT_EQ(answer.value(), totals) << c.name;
    }
    // Once the endpoint answers within bounds again, the totals stand on their own.
    Answer answer = invoke("dashboard_get_stats");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value()["totalAgents"], 1);
    // The flag describes a single run and must not stick once reads succeed again.
    EXPECT_EQ(answer.value()["readRefused"], false);
}

TEST_F(ReadCommands, DashboardWithABadProgramIdIsAnInternalError) {
    TearDown();
    // These are valid Base58 characters but far too few for a 32-byte key, so this reaches the
    // size error where "not-base58!" fails on its characters.
    start("1111");
    // Gives the command an owner to scan for, so that it goes on to use the program ID instead of
    // returning zeros.
    load_wallet(Keypair::generate());
    EXPECT_EQ(error_of(invoke("dashboard_get_stats")),
              error_json("E_INTERNAL", "Program ID non valido: String is the wrong size"));
}

}  // namespace
}  // namespace dravik
