// The agent commands as a page calls them: JSON through the dispatcher, a temporary HOME, and
// the loopback JSON-RPC endpoint standing in for the chain (it verifies every signature).

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "chain_fixture.h"
#include "commands/agent.h"
#include "registry/agents_file.h"
#include "util/log.h"

namespace dravik {
namespace {

using nlohmann::json;
using solana::Keypair;
using solana::Pubkey;
using testing::Answer;

constexpr std::string_view kUnconfirmed =
    "unable to confirm transaction. This can happen in situations such as transaction expiration and "
    "insufficient fee-payer funds";

json register_input(const std::string& name, json extra = json::object()) {
    json input = {{"owner", "anything"},
                  {"name", name},
                  {"description", "d"},
                  {"protocols", json::array({"a2a"})},
                  {"pricing", json::array()}};
    input.update(extra);
    return json{{"input", input}};
}

std::string bytes_hex(std::string_view text) {
    std::string out;
    char buffer[3];
    for (unsigned char c : text) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        out += buffer;
    }
    return out;
}

class AgentCommands : public testing::ChainCommands {
protected:
    Pubkey agent_of(const Pubkey& wallet) { return registry::agent_address(wallet, m_program).value(); }

    std::filesystem::path agents_file() const { return m_home->config_dir() / "agents.json"; }

    json stored_agents() const {
        std::ifstream in(agents_file());
        if (!in) return nullptr;
        return json::parse(in, nullptr, false);
    }

    // Registers with the loaded wallet or keystore and returns the stored record.
    json register_agent(const std::string& name) {
        Answer answer = invoke("agent_register", register_input(name));
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? answer.value()["data"] : json();
    }
};

// ---------------------------------------------------------------- agent_register

TEST_F(AgentCommands, RegistrationInitialisesTheRegistryThenRegisters) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    ::testing::internal::CaptureStderr();
    Answer answer = invoke("agent_register", register_input("Bot"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;

    // The envelope and the record, members in their declared order.
    const auto reply = answer.ordered();
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"reqId", "data", "elapsedMs"}));
    EXPECT_TRUE(
        std::regex_match(reply["reqId"].get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const auto& data = reply["data"];
    std::vector<std::string> record_keys;
    for (auto it = data.begin(); it != data.end(); ++it) record_keys.push_back(it.key());
    EXPECT_EQ(record_keys, (std::vector<std::string>{"pubkey", "owner", "name", "description", "protocols",
                                                     "state", "createdAt", "updatedAt"}));
    const Pubkey agent = agent_of(wallet.pubkey());
    EXPECT_EQ(data["pubkey"], agent.to_base58());
    EXPECT_EQ(data["owner"], wallet.pubkey().to_base58());
    EXPECT_EQ(data["name"], "Bot");
    EXPECT_EQ(data["protocols"], json::array({"a2a"}));
    EXPECT_EQ(data["state"], "Created");
    EXPECT_EQ(data["createdAt"], data["updatedAt"]);
    EXPECT_TRUE(
        std::regex_match(data["createdAt"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << data["createdAt"];

    // initialize_global, then register_agent, each signed by the wallet and verified.
    const json sent = m_peer->transactions();
    ASSERT_EQ(sent.size(), 2u);
    const Pubkey stats = registry::stats_address(agent, m_program).value();
    const Pubkey global = registry::global_address(m_program).value();
    for (const auto& transaction : sent) {
        EXPECT_TRUE(transaction["verified"].get<bool>());
        EXPECT_EQ(transaction["accounts"][0], wallet.pubkey().to_base58());  // fee payer
        ASSERT_EQ(transaction["instructions"].size(), 1u);
        EXPECT_EQ(transaction["instructions"][0]["program"], m_program.to_base58());
    }
    auto meta = [](const Pubkey& key, bool signer, bool writable) {
        return json{{"pubkey", key.to_base58()}, {"signer", signer}, {"writable", writable}};
    };
    const Pubkey system_key = solana::system_program_id();
    EXPECT_EQ(sent[0]["instructions"][0]["data"], "2fe10f705633bee7");
    EXPECT_EQ(sent[0]["instructions"][0]["accounts"],
              json::array({meta(wallet.pubkey(), true, true), meta(global, false, true),
                           meta(system_key, false, false)}));
    EXPECT_EQ(sent[1]["instructions"][0]["data"],
              "879d42c30271af1e"
              "03000000426f74"
              "0100000064"
              "00000000"
              "00000000"
              "0100000003000000613261"
              "00"
              "00"
              "00");
    EXPECT_EQ(
        sent[1]["instructions"][0]["accounts"],
        json::array({meta(wallet.pubkey(), true, true), meta(agent, false, true), meta(stats, false, true),
                     meta(global, false, true), meta(system_key, false, false)}));

    // The record is in agents.json, and the steps are on standard error.
    const json stored = stored_agents();
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored[agent.to_base58()], answer.value()["data"]);
    for (const std::string& line :
         {"[BRQ] global_pda=" + global.to_base58() +
              "  get_account err: AccountNotFound: pubkey=" + global.to_base58(),
          std::string("[BRQ] initialize_global in corso…"),
          "[BRQ] GlobalRegistry inizializzato ✅  sig=" + sent[0]["signature"].get<std::string>(),
          "[BRQ] accounts: wallet=" + wallet.pubkey().to_base58() + " agent=" + agent.to_base58() +
              " stats=" + stats.to_base58() + " global=" + global.to_base58(),
          std::string("[BRQ] data_len=42 discriminator=[135, 157, 66, 195, 2, 113, 175, 30]"),
          "[BRQ] agent_register ✅  sig=" + sent[1]["signature"].get<std::string>() +
              "  pda=" + agent.to_base58()}) {
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\nin:\n" << log;
    }
}

TEST_F(AgentCommands, ASecondRegistrationSkipsInitialisationAndReplacesTheRecord) {
    load_wallet(Keypair::generate());
    const json first = register_agent("Bot");
    ::testing::internal::CaptureStderr();
    const json second = register_agent("Bot two");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[BRQ] GlobalRegistry già inizializzato, skip init\n"), std::string::npos) << log;
    EXPECT_EQ(m_peer->transactions().size(), 3u);  // init + two registrations
    EXPECT_EQ(second["pubkey"], first["pubkey"]);
    EXPECT_GE(second["createdAt"].get<std::string>(), first["createdAt"].get<std::string>());
    const json stored = stored_agents();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[first["pubkey"].get<std::string>()]["name"], "Bot two");
}

TEST_F(AgentCommands, AGlobalAccountOfAnotherOwnerIsInitialisedAgain) {
    const Pubkey global = registry::global_address(m_program).value();
    control({{"op", "set_account"},
             {"pubkey", global.to_base58()},
             {"owner", Keypair::generate().pubkey().to_base58()},
             {"lamports", 7}});
    load_wallet(Keypair::generate());
    register_agent("Bot");
    const json sent = m_peer->transactions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["instructions"][0]["data"], "2fe10f705633bee7");
}

TEST_F(AgentCommands, NameCheckCountsBytesAndTrimsWhiteSpace) {
    load_wallet(Keypair::generate());
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {[] {
             std::string s;
             for (int i = 0; i < 22; ++i) s += "\xe2\x82\xac";
             return s;
         }(),
         false},  // 66 bytes
        {[] {
             std::string s;
             for (int i = 0; i < 21; ++i) s += "\xe2\x82\xac";
             return s;
         }(),
         true},  // 63 bytes
        {"   ", false},
        {"", false},
        {"\t\n \xe3\x80\x80", false},  // ideographic space too
        {"  Bot  ", true},
    };
    for (const auto& c : cases) {
        const std::size_t before = m_peer->calls().size();
        Answer answer = invoke("agent_register", register_input(c.name));
        if (c.accepted) {
            ASSERT_TRUE(answer.ok) << c.name << ": " << answer.text;
            EXPECT_EQ(answer.value()["data"]["name"], c.name);  // untrimmed
            const std::string data = m_peer->transactions().back()["instructions"][0]["data"];
            EXPECT_EQ(data.substr(16, 8 + 2 * c.name.size()),
                      bytes_hex(std::string(1, char(c.name.size())) + std::string(3, '\0') + c.name));
        } else {
            EXPECT_EQ(error_of(answer), json({{"code", "E_BRQ"},
                                              {"message", "Nome agente non valido (1-64 caratteri)"},
                                              {"recoverable", false},
                                              {"userMessage", "errors.brq.generic"}}))
                << c.name;
            EXPECT_EQ(m_peer->calls().size(), before) << "no network request for " << c.name;
        }
    }
}

TEST_F(AgentCommands, EndpointProtocolsAndIgnoredMembersShapeTheData) {
    load_wallet(Keypair::generate());
    struct Case {
        std::string name;
        json extra;
        std::string tail;  // the end of the instruction data
    };
    const json tier = {{"tierId", "t"}, {"pricePerCall", "0.5"}, {"rateLimit", 10}, {"tokenType", "SOL"}};
    const Case cases[] = {
        {"no endpoint", json::object(),
         "0100000003000000613261"
         "0000"
         "00"},
        {"null endpoint",
         {{"x402Endpoint", nullptr}},
         "0000"
         "00"},
        {"nine-byte endpoint",
         {{"x402Endpoint", "https://x"}},
         "0000"
         "0109000000" +
             bytes_hex("https://x")},
        {"empty protocols",
         {{"protocols", json::array()}},
         "00000000"
         "0000"
         "00"},
        {"owner, pricing and unknown keys",
         {{"owner", "zzz"}, {"pricing", json::array({tier})}, {"extra", 1}},
         "0100000003000000613261"
         "0000"
         "00"},
    };
    for (const auto& c : cases) {
        Answer answer = invoke("agent_register", register_input("Bot", c.extra));
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer.text;
        const std::string data = m_peer->transactions().back()["instructions"][0]["data"];
        ASSERT_GE(data.size(), c.tail.size()) << c.name;
        EXPECT_EQ(data.substr(data.size() - c.tail.size()), c.tail) << c.name;
        EXPECT_EQ(answer.value()["data"]["protocols"], c.extra.value("protocols", json::array({"a2a"})))
            << c.name;
    }
}

TEST_F(AgentCommands, InputThatDoesNotFitIsTheShellsArgumentError) {
    load_wallet(Keypair::generate());
    json no_name = register_input("Bot");
    no_name["input"].erase("name");
    json bad_tier = register_input("Bot");
    bad_tier["input"]["pricing"] =
        json::array({{{"tierId", "t"}, {"pricePerCall", 5}, {"rateLimit", 1}, {"tokenType", "SOL"}}});
    json owner_number = register_input("Bot");
    owner_number["input"]["owner"] = 42;
    struct Case {
        std::string name;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"no input", json::object(), "invalid args `input` for command `agent_register`"},
        {"missing name", no_name, "invalid args `input` for command `agent_register`: missing field `name`"},
        {"tier price as a number", bad_tier, "invalid type: integer `5`, expected a string"},
        {"owner as a number", owner_number, "invalid type: integer `42`, expected a string"},
    };
    for (const auto& c : cases) {
        Answer answer = invoke("agent_register", c.args);
        ASSERT_FALSE(answer.ok) << c.name;
        const json error = answer.value();
        ASSERT_TRUE(error.is_string()) << c.name << ": " << answer.text;
        EXPECT_NE(error.get<std::string>().find(c.error), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_TRUE(m_peer->calls().empty());

    // The array form: the six members in order.
    Answer array_form = invoke(
        "agent_register",
        {{"input", json::array({"o", "Arr", "d", json::array({"a2a"}),
                                json::array({json::array({"t", "1", 2, "SOL", nullptr})}), nullptr})}});
    ASSERT_TRUE(array_form.ok) << array_form.text;
    EXPECT_EQ(array_form.value()["data"]["name"], "Arr");
}

TEST_F(AgentCommands, TheKeystoreSignsFirstThenTheLoadedWallet) {
    // Neither: refused before any network request.
    Answer none = invoke("agent_register", register_input("Bot"));
    EXPECT_EQ(error_of(none)["message"],
              "Keystore locked o nessun wallet caricato. Crea o importa un wallet prima.");
    EXPECT_EQ(error_of(none)["code"], "E_SIGNER");
    EXPECT_TRUE(m_peer->calls().empty());

    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    const Pubkey keystore = unlock_keystore();
    EXPECT_EQ(register_agent("Keystore bot")["owner"], keystore.to_base58());
    ASSERT_TRUE(m_app->state().signer_service->lock().is_ok());
    EXPECT_EQ(register_agent("Wallet bot")["owner"], wallet.pubkey().to_base58());
    for (const auto& transaction : m_peer->transactions()) EXPECT_TRUE(transaction["verified"].get<bool>());
}

TEST_F(AgentCommands, FailuresOfTheChainSteps) {
    load_wallet(Keypair::generate());
    const std::string busy = "RPC response error -32005: Node is behind";
    struct Case {
        std::string name;
        std::vector<json> ops;
        json error;  // expected code and message
        std::size_t sent;
        bool stored;
    };
    const Case cases[] = {
        {"blockhash before initialisation",
         {{{"op", "fail"},
           {"method", "getLatestBlockhash"},
           {"code", -32005},
           {"message", "Node is behind"},
           {"times", 1}}},
         {{"code", "E_RPC"}, {"message", "blockhash (init_global): " + busy}},
         0,
         false},
        {"failed initialisation goes on",
         {{{"op", "tx_error"}, {"err", {{"InstructionError", json::array({0, {{"Custom", 1}}})}}}}},
         nullptr,
         2,
         true},
        {"blockhash before registration",
         {{{"op", "fail"},
           {"method", "getLatestBlockhash"},
           {"code", -32005},
           {"message", "Node is behind"},
           {"times", 1}}},
         {{"code", "E_RPC"}, {"message", "get_latest_blockhash: " + busy}},
         0,
         false},
        {"registration expires",
         {{{"op", "status_mode"}, {"mode", "never"}}, {{"op", "expire_after"}, {"polls", 0}}},
         {{"code", "E_BRQ"}, {"message", "Registrazione on-chain fallita: " + std::string(kUnconfirmed)}},
         1,
         false},
        {"registration refused",
         {{{"op", "fail"},
           {"method", "sendTransaction"},
           {"code", -32002},
           {"message", "Transaction simulation failed"}}},
         {{"code", "E_BRQ"},
          {"message",
           "Registrazione on-chain fallita: RPC response error -32002: Transaction simulation failed"}},
         0,
         false},
    };
    for (const auto& c : cases) {
        control({{"op", "reset"}});
        control({{"op", "add_program"}, {"program_id", m_program.to_base58()}});
        if (c.name.find("registration") != std::string::npos) {
            // The registry exists already: the failure hits register_agent itself.
            control({{"op", "set_account"},
                     {"pubkey", registry::global_address(m_program)->to_base58()},
                     {"owner", m_program.to_base58()},
                     {"lamports", 1}});
        }
        for (const auto& op : c.ops) control(op);
        m_app->state().agents_map->write()->clear();
        std::filesystem::remove(agents_file());
        ::testing::internal::CaptureStderr();
        Answer answer = invoke("agent_register", register_input("Bot"));
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.error.is_null()) {
            ASSERT_TRUE(answer.ok) << c.name << ": " << answer.text;
            EXPECT_NE(
                log.find(
                    "[BRQ] initialize_global FALLITA (continuo comunque): Error processing Instruction 0: "
                    "custom program error: 0x1\n"),
                std::string::npos)
                << log;
        } else {
            const json error = error_of(answer);
            EXPECT_EQ(error["code"], c.error["code"]) << c.name;
            EXPECT_EQ(error["message"], c.error["message"]) << c.name;
            EXPECT_EQ(error["recoverable"], c.error["code"] == "E_RPC") << c.name;
            if (c.error["code"] == "E_BRQ") {
                EXPECT_NE(log.find("[BRQ] agent_register ERRORE: "), std::string::npos) << log;
            }
        }
        const json sent = m_peer->transactions();
        EXPECT_EQ(sent.size(), c.sent) << c.name;
        for (const auto& transaction : sent) EXPECT_TRUE(transaction["verified"].get<bool>()) << c.name;
        EXPECT_EQ(m_app->state().agents_map->read()->size(), c.stored ? 1u : 0u) << c.name;
        EXPECT_EQ(std::filesystem::exists(agents_file()), c.stored) << c.name;
    }
}

TEST_F(AgentCommands, AMalformedGlobalAccountIsAFailedRead) {
    load_wallet(Keypair::generate());
    control(
        {{"op", "raw_reply"},
         {"method", "getAccountInfo"},
         {"times", 1},
         {"body", R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":{"lamports":-1}}})"}});
    ::testing::internal::CaptureStderr();
    register_agent("Bot");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("get_account err: invalid reply to getAccountInfo"), std::string::npos) << log;
    EXPECT_EQ(m_peer->transactions().size(), 2u);
}

class AgentBadProgram : public AgentCommands {
protected:
    void SetUp() override {}
};

TEST_F(AgentBadProgram, AProgramIdThatIsNotAnAddressFailsBeforeAnyRequest) {
    struct Case {
        std::string program;
        std::string message;
    };
    const Case cases[] = {{"not-base58!", "Program ID non valido: Invalid Base58 string"},
                          {"1111", "Program ID non valido: String is the wrong size"}};
    for (const auto& c : cases) {
        TearDown();
        start(c.program);
        load_wallet(Keypair::generate());
        const json error = error_of(invoke("agent_register", register_input("Bot")));
        EXPECT_EQ(error["code"], "E_INTERNAL");
        EXPECT_EQ(error["message"], c.message);
        EXPECT_TRUE(m_peer->calls().empty());
        // The local record that publication would change is not needed to reach the check.
        const Pubkey wallet_agent = agent_of(m_app->state().loaded_wallet->read()->value().pubkey());
        m_app->state().agents_map->write()->emplace(
            wallet_agent.to_base58(),
            AgentDescriptorDto{wallet_agent.to_base58(),
                               m_app->state().loaded_wallet->read()->value().pubkey().to_base58(),
                               "n",
                               "d",
                               {},
                               "Created",
                               "t",
                               "t"});
        const json publish =
            error_of(invoke("agent_publish", {{"input", {{"pubkey", wallet_agent.to_base58()}}}}));
        EXPECT_EQ(publish["code"], "E_INTERNAL");
        EXPECT_EQ(publish["message"],
                  "Program ID: " + c.message.substr(std::string("Program ID non valido: ").size()));
        EXPECT_TRUE(m_peer->calls().empty());
    }
}

TEST_F(AgentBadProgram, AnUnreachableEndpointFailsWithTheClientsText) {
    start("", false);
    load_wallet(Keypair::generate());
    const json error = error_of(invoke("agent_register", register_input("Bot")));
    EXPECT_EQ(error["code"], "E_RPC");
    EXPECT_EQ(error["message"].get<std::string>().rfind(
                  "blockhash (init_global): error sending request for url (", 0),
              0u)
        << error;
    EXPECT_TRUE(m_app->state().agents_map->read()->empty());
}

TEST_F(AgentCommands, AFailedAgentsFileWriteIsLoggedAndTheReplyStaysASuccess) {
    // A folder where the file should be: every rewrite fails.
    std::filesystem::create_directories(agents_file());
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto logger = log::get("quorvel_dravik_lib::commands::agent");
    logger->sinks().push_back(sink);
    load_wallet(Keypair::generate());
    const json record = register_agent("Bot");
    EXPECT_EQ(m_app->state().agents_map->read()->count(record["pubkey"].get<std::string>()), 1u);
    const auto logged = sink->last_raw();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().level, spdlog::level::err);
    EXPECT_NE(std::string(logged.back().payload.begin(), logged.back().payload.end()).find("agents.json"),
              std::string::npos);

    // Closing still succeeds and the record leaves the list.
    Answer closed = invoke("agent_close", {{"input", {{"pubkey", record["pubkey"]}}}});
    EXPECT_TRUE(closed.ok) << closed.text;
    EXPECT_TRUE(invoke("agent_list").value()["data"].empty());
    logger->sinks().pop_back();
}

// ---------------------------------------------------------------- agent_publish

TEST_F(AgentCommands, PublicationReactivatesTheOwnAccountAndMarksTheRecord) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    const json created = register_agent("Bot");
    ::testing::internal::CaptureStderr();
    Answer answer = invoke("agent_publish", {{"input", {{"pubkey", created["pubkey"]}, {"other", 1}}}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;
    const json data = answer.value()["data"];
    EXPECT_EQ(data["state"], "Published");
    EXPECT_EQ(data["createdAt"], created["createdAt"]);
    EXPECT_GE(data["updatedAt"].get<std::string>(), created["createdAt"].get<std::string>());
    EXPECT_EQ(stored_agents()[created["pubkey"].get<std::string>()], data);

    const json sent = m_peer->transactions().back();
    EXPECT_TRUE(sent["verified"].get<bool>());
    EXPECT_EQ(sent["instructions"][0]["data"], "e707b361d218d10c");
    const Pubkey agent = agent_of(wallet.pubkey());
    const Pubkey stats = registry::stats_address(agent, m_program).value();
    EXPECT_EQ(sent["instructions"][0]["accounts"],
              json::array({{{"pubkey", wallet.pubkey().to_base58()}, {"signer", true}, {"writable", true}},
                           {{"pubkey", agent.to_base58()}, {"signer", false}, {"writable", true}},
                           {{"pubkey", stats.to_base58()}, {"signer", false}, {"writable", true}}}));
    EXPECT_NE(log.find("[BRQ] agent_publish ✅  sig=" + sent["signature"].get<std::string>() + "\n"),
              std::string::npos);

    // Publishing again sends again and refreshes updatedAt.
    Answer again = invoke("agent_publish", {{"input", {{"pubkey", created["pubkey"]}}}});
    ASSERT_TRUE(again.ok);
    EXPECT_GE(again.value()["data"]["updatedAt"].get<std::string>(), data["updatedAt"].get<std::string>());
    EXPECT_EQ(m_peer->transactions().size(), 4u);
}

TEST_F(AgentCommands, PublicationRefusesBadInputBeforeAnyRequest) {
    load_wallet(Keypair::generate());
    const std::string unknown = Keypair::generate().pubkey().to_base58();
    struct Case {
        json input;
        json error;
    };
    const json missing = {{"code", "E_BRQ"},
                          {"message", "Campo 'pubkey' mancante"},
                          {"recoverable", false},
                          {"userMessage", "errors.brq.generic"}};
    const Case cases[] = {
        {json::object(), missing},
        {5, missing},
        {"text", missing},
        {{{"pubkey", 5}}, missing},
        {{{"pubkey", "0OIl"}},
         {{"code", "E_BRQ"},
          {"message", "Pubkey non valida: Invalid Base58 string"},
          {"recoverable", false},
          {"userMessage", "errors.brq.generic"}}},
        {{{"pubkey", unknown}},
         {{"code", "E_NOT_FOUND"},
          {"message", "Agente " + unknown + " non trovato in locale"},
          {"userMessage", "Agente non trovato"},
          {"recoverable", false}}},
    };
    for (const auto& c : cases) {
        const json error = error_of(invoke("agent_publish", {{"input", c.input}}));
        for (const auto& [key, value] : c.error.items())
            EXPECT_EQ(error[key], value) << c.input << " " << key;
    }
    EXPECT_TRUE(m_peer->calls().empty());
    EXPECT_NE(error_of(invoke("agent_publish"))
                  .get<std::string>()
                  .find("invalid args `input` for command `agent_publish`"),
              std::string::npos);
}

TEST_F(AgentCommands, PublicationSignsWithTheKeyThatOwnsTheRecord) {
    const Pubkey keystore = unlock_keystore();
    const json by_keystore = register_agent("Keystore bot");
    ASSERT_EQ(by_keystore["owner"], keystore.to_base58());

    // Keystore unlocked, no wallet loaded: the keystore's own record is published with it.
    Answer published = invoke("agent_publish", {{"input", {{"pubkey", by_keystore["pubkey"]}}}});
    ASSERT_TRUE(published.ok) << published.text;
    EXPECT_EQ(m_peer->transactions().back()["accounts"][0], keystore.to_base58());

    // A loaded wallet's record is published with the wallet although the keystore is unlocked.
    const auto wallet = Keypair::generate();
    ASSERT_TRUE(m_app->state().signer_service->lock().is_ok());
    load_wallet(wallet);
    const json by_wallet = register_agent("Wallet bot");
    ASSERT_TRUE(m_app->state().signer_service->unlock("correct horse", 15).is_ok());
    ASSERT_TRUE(invoke("agent_publish", {{"input", {{"pubkey", by_wallet["pubkey"]}}}}).ok);
    const json sent = m_peer->transactions().back();
    EXPECT_EQ(sent["accounts"][0], wallet.pubkey().to_base58());
    EXPECT_EQ(sent["instructions"][0]["accounts"][1]["pubkey"], by_wallet["pubkey"]);

    // A record that neither key owns is refused and nothing is sent.
    const std::size_t before = m_peer->transactions().size();
    const Pubkey stranger = Keypair::generate().pubkey();
    const std::string foreign = agent_of(stranger).to_base58();
    m_app->state().agents_map->write()->emplace(
        foreign, AgentDescriptorDto{foreign, stranger.to_base58(), "n", "d", {}, "Created", "t", "t"});
    const json refused = error_of(invoke("agent_publish", {{"input", {{"pubkey", foreign}}}}));
    EXPECT_EQ(refused["code"], "E_SIGNER");
    EXPECT_NE(refused["message"].get<std::string>().find(stranger.to_base58()), std::string::npos);
    EXPECT_EQ(m_peer->transactions().size(), before);
    EXPECT_EQ(m_app->state().agents_map->read()->at(foreign).state, "Created");

    // With the keystore locked and no wallet loaded: the wallet error.
    ASSERT_TRUE(m_app->state().signer_service->lock().is_ok());
    m_app->state().loaded_wallet->write()->reset();
    EXPECT_EQ(error_of(invoke("agent_publish", {{"input", {{"pubkey", by_keystore["pubkey"]}}}}))["message"],
              "Wallet non caricato. Chiama wallet_load prima.");
}

TEST_F(AgentCommands, AFailedPublicationChangesNothing) {
    load_wallet(Keypair::generate());
    const json created = register_agent("Bot");
    control({{"op", "tx_error"}, {"err", {{"InstructionError", json::array({0, {{"Custom", 3}}})}}}});
    const json error = error_of(invoke("agent_publish", {{"input", {{"pubkey", created["pubkey"]}}}}));
    EXPECT_EQ(error["code"], "E_BRQ");
    EXPECT_EQ(error["message"],
              "agent_publish on-chain: Error processing Instruction 0: custom program error: 0x3");
    EXPECT_EQ(stored_agents()[created["pubkey"].get<std::string>()], created);
}

TEST_F(AgentCommands, ARecordClosedWhileThePublicationRunsIsGoneAfterTheTransaction) {
    load_wallet(Keypair::generate());
    const json created = register_agent("Bot");
    control({{"op", "delay"}, {"method", "sendTransaction"}, {"seconds", 1.5}});
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto reply = promise->get_future();
    ASSERT_TRUE(m_app->dispatcher().dispatch({"agent_publish",
                                              {{"input", {{"pubkey", created["pubkey"]}}}},
                                              [promise](ipc::Reply r) { promise->set_value(r); }}));
    // Wait until the transaction is on its way, then close the record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto sending = [&] {
        const auto methods = m_peer->methods();
        return std::count(methods.begin(), methods.end(), "sendTransaction") == 3;
    };
    while (!sending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sending());
    ASSERT_TRUE(invoke("agent_close", {{"input", {{"pubkey", created["pubkey"]}}}}).ok);
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const ipc::Reply answer = reply.get();
    ASSERT_FALSE(answer.ok);
    const json error = json::parse(answer.json);
    EXPECT_EQ(error["code"], "E_NOT_FOUND");
    EXPECT_EQ(error["message"], "Agente " + created["pubkey"].get<std::string>() + " non trovato dopo tx");
}

// ---------------------------------------------------------------- agent_list, agent_get, agent_close

TEST_F(AgentCommands, ListShowsTheRecordsOfTheWalletAndTheUnlockedKeystoreNewestFirst) {
    const auto wallet = Keypair::generate();
    const std::string mine = wallet.pubkey().to_base58();
    auto record = [](std::string pubkey, std::string owner, std::string created) {
        return AgentDescriptorDto{pubkey, owner, "n", "d", {}, "Created", created, created};
    };
    {
        auto agents = m_app->state().agents_map->write();
        agents->emplace("A", record("A", mine, "2024-05-01T10:00:00+00:00"));
        agents->emplace("B", record("B", mine, "2024-05-02T09:00:00+00:00"));
        agents->emplace("C",
                        record("C", Keypair::generate().pubkey().to_base58(), "2024-05-03T09:00:00+00:00"));
        agents->emplace("D", record("D", mine, "2024-05-02T09:00:00.5+00:00"));  // compared byte by byte
    }
    EXPECT_EQ(invoke("agent_list").value()["data"], json::array());  // no wallet, keystore locked

    load_wallet(wallet);
    Answer listed = invoke("agent_list");
    ASSERT_TRUE(listed.ok);
    std::vector<std::string> order;
    const json data = listed.value()["data"];
    for (const auto& entry : data) order.push_back(entry["pubkey"]);
    EXPECT_EQ(order, (std::vector<std::string>{"D", "B", "A"}));

    // A record created with the keystore's key shows up while the keystore is unlocked.
    const Pubkey keystore = unlock_keystore();
    m_app->state().agents_map->write()->emplace(
        "K", record("K", keystore.to_base58(), "2024-06-01T00:00:00+00:00"));
    EXPECT_EQ(invoke("agent_list").value()["data"][0]["pubkey"], "K");
    ASSERT_TRUE(m_app->state().signer_service->lock().is_ok());
    EXPECT_EQ(invoke("agent_list").value()["data"].size(), 3u);
}

TEST_F(AgentCommands, GetAndCloseReadTheirArgumentAsThePartsSay) {
    const std::string unknown = Keypair::generate().pubkey().to_base58();
    const json missing = {{"code", "E_BRQ"},
                          {"message", "Campo 'pubkey' mancante"},
                          {"recoverable", false},
                          {"userMessage", "errors.brq.generic"}};
    struct Case {
        json input;
        json error;
    };
    const Case cases[] = {
        {{{"pubkey", 42}}, missing},
        {"bare text", missing},
        {json::array(), missing},
        {{{"pubkey", std::string(45, 'A')}},
         {{"code", "E_BRQ"},
          {"message", "Pubkey non valida: String is the wrong size"},
          {"recoverable", false},
          {"userMessage", "errors.brq.generic"}}},
        {{{"pubkey", unknown}},
         {{"code", "E_NOT_FOUND"},
          {"message", "Agente " + unknown + " non trovato"},
          {"userMessage", "Agente non trovato nello storage locale"},
          {"recoverable", false}}},
    };
    for (const std::string command : {"agent_get", "agent_close"}) {
        for (const auto& c : cases) {
            const json error = error_of(invoke(command, {{"input", c.input}}));
            for (const auto& [key, value] : c.error.items())
                EXPECT_EQ(error[key], value) << command << " " << c.input << " " << key;
        }
        EXPECT_NE(error_of(invoke(command))
                      .get<std::string>()
                      .find("invalid args `input` for command `" + command + "`"),
                  std::string::npos);
    }
    EXPECT_TRUE(m_peer->calls().empty());
}

TEST_F(AgentCommands, GetReturnsTheRecordAndCloseRemovesItOnce) {
    load_wallet(Keypair::generate());
    const json created = register_agent("Bot");
    const std::size_t calls = m_peer->calls().size();
    Answer got = invoke("agent_get", {{"input", {{"pubkey", created["pubkey"]}, {"more", true}}}});
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.value()["data"], created);

    Answer closed = invoke("agent_close", {{"input", {{"pubkey", created["pubkey"]}}}});
    ASSERT_TRUE(closed.ok) << closed.text;
    EXPECT_TRUE(closed.value()["data"].is_null());
    const json after_first = stored_agents();
    EXPECT_EQ(after_first, json::object());

    const json again = error_of(invoke("agent_close", {{"input", {{"pubkey", created["pubkey"]}}}}));
    EXPECT_EQ(again["code"], "E_NOT_FOUND");
    EXPECT_EQ(stored_agents(), after_first);
    EXPECT_EQ(m_peer->calls().size(), calls);  // neither touches the chain
}

}  // namespace
}  // namespace dravik
