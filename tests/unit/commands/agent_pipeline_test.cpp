// receipt_generate and the chain steps of the pipeline (discovery, memory ledger, identity NFT)
// through the dispatcher, against the loopback endpoint.

#include <gtest/gtest.h>

#include <regex>

#include "chain_fixture.h"
#include "solana/programs/system.h"
#include "solana/programs/token_metadata.h"
#include "solana/rpc_client.h"
#include "solana/transaction.h"
#include "util/codec.h"
#include "util/sha256.h"

namespace dravik {
namespace {

using nlohmann::json;
using solana::Keypair;
using solana::Pubkey;

// Lets expected instruction data be written as readable text between raw hex literals, so "vault"
// becomes 7661756c74. The view carries its length, so strings with embedded NUL bytes, such as the
// length prefixes built in MemoryLedgerPerType, are encoded whole.
std::string hex_of(std::string_view text) {
    return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Builds one account entry in the shape the endpoint reports for an instruction, so a whole
// account list can be compared in a single EXPECT_EQ. Order within the list matters, because
// programs read their accounts by position.
json meta(const Pubkey& key, bool signer, bool writable) {
    return {{"pubkey", key.to_base58()}, {"signer", signer}, {"writable", writable}};
}

class Pipeline : public testing::ChainCommands {
protected:
    // gtest builds a new fixture object for each test, so each test gets its own random agent.
    // Only the public half is kept: the agent can never sign, and the expected account lists mark
    // it as a non-signer.
    Pubkey agent_key = Keypair::generate().pubkey();
};

// ---------------------------------------------------------------- receipt_generate

TEST_F(Pipeline, ReceiptDigestIdAndLog) {
    const std::string agent = agent_key.to_base58();
    // Only the exact status "completed" counts, so "Completed" and " completed" are left out and
    // two of the four steps remain (a and c). Time is summed over all steps whatever their status,
    // with null and absent both worth 0: 120 + 30 + 0 + 0 = 150.
    const json steps = json::array({{{"id", "a"}, {"status", "completed"}, {"elapsedMs", 120}},
                                    {{"id", "b"}, {"status", "Completed"}, {"elapsedMs", 30}},
                                    {{"id", "c"}, {"status", "completed"}, {"elapsedMs", nullptr}},
                                    {{"id", "d"}, {"status", " completed"}}});
    ::testing::internal::CaptureStderr();
    testing::Answer answer = invoke(
        "receipt_generate", {{"input", {{"agentPubkey", agent}, {"action", "swap"}, {"steps", steps}}}});
    // The capture is closed before the first ASSERT. A failing ASSERT returns from the test at
    // once, and gtest allows only one stderr capture at a time, so one left open would break the
    // next test that starts its own.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto data = answer.ordered()["data"];
    std::vector<std::string> keys;
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"receiptId", "signature", "timestamp"}));
    // The id is the first eight characters of the agent key followed by a run of digits. Base58
    // has no regex metacharacters, so the key can go into the pattern unescaped.
    EXPECT_TRUE(std::regex_match(data["receiptId"].get<std::string>(),
                                 std::regex("receipt_" + agent.substr(0, 8) + "_\\d+")));
    // The digest input is agent, action, completed count and total milliseconds joined by colons.
    // The timestamp and receipt id are not part of it, which is why the test can recompute it
    // exactly.
    EXPECT_EQ(data["signature"], hex_encode(sha256(agent + ":swap:2:150")));
    // The fraction may be missing or have 3, 6 or 9 digits, and the offset must be spelled +00:00;
    // a trailing Z would fail.
    EXPECT_TRUE(
        std::regex_match(data["timestamp"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    // The lines are matched as one block, so their order and the absence of anything between them
    // are checked too. The log shows only the first 16 hex digits of the signature, while the
    // answer carries all 64.
    const std::string expected =
        "[RECEIPT] Generazione receipt per swap\n[RECEIPT] Agente: " + agent +
        "\n[RECEIPT] Steps: 4\n[RECEIPT] Totale tempo: 150ms\n[RECEIPT] Steps completati: 2/4\n"
        "[RECEIPT] Receipt generato ✅ id=" +
        data["receiptId"].get<std::string>() +
        " signature=" + data["signature"].get<std::string>().substr(0, 16) + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;

    // Order and ids of the steps do not change the digest; no steps gives two zeros.
    const json reordered = json::array(
        {steps[3], steps[2], {{"id", "x"}, {"status", "completed"}, {"elapsedMs", 30}}, steps[1]});
    // completed: 2 (c and x); total 30 + 30.
    testing::Answer again = invoke("receipt_generate", {{"input", json::array({agent, "swap", reordered})}});
    // The input here is a positional array (agent, action, steps) instead of an object, and both
    // forms are accepted. Step a is replaced by x with 30 ms, so the count stays 2 while the total
    // drops from 150 to 60.
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value()["data"]["signature"], hex_encode(sha256(agent + ":swap:2:60")));
    testing::Answer none = invoke(
        "receipt_generate",
        {{"input",
          {{"agentPubkey", "11111111111111111111111111111111"}, {"action", ""}, {"steps", json::array()}}}});
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(std::regex_match(none.value()["data"]["receiptId"].get<std::string>(),
                                 std::regex("receipt_11111111_\\d+")));
    // An empty action is accepted and leaves its place in the digest input blank, hence the two
    // adjacent colons before 0:0.
    EXPECT_EQ(none.value()["data"]["signature"], hex_encode(sha256("11111111111111111111111111111111::0:0")));
}

TEST_F(Pipeline, ReceiptTotalSaturates) {
    // The first step already holds the largest 64-bit unsigned value. Adding 2 with ordinary
    // wraparound would give 1, so the expected total shows that the sum stops at the maximum
    // instead.
    const json steps =
        json::array({{{"id", "a"}, {"status", "completed"}, {"elapsedMs", 18446744073709551615ull}},
                     {{"id", "b"}, {"status", "completed"}, {"elapsedMs", 2}}});
    testing::Answer answer =
        invoke("receipt_generate",
               {{"input", {{"agentPubkey", agent_key.to_base58()}, {"action", "a"}, {"steps", steps}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value()["data"]["signature"],
              hex_encode(sha256(agent_key.to_base58() + ":a:2:18446744073709551615")));
}

TEST_F(Pipeline, ReceiptRefusals) {
    // The two keys fail at different stages. A leading space is not in the Base58 alphabet, so
    // decoding itself fails, while the empty string decodes to nothing and is refused for its
    // length.
    for (const auto& [key, reason] : std::vector<std::pair<std::string, std::string>>{
             {" 11111111111111111111111111111111", "Invalid Base58 string"},
             {"", "String is the wrong size"}}) {
        ::testing::internal::CaptureStderr();
        const json error =
            error_of(invoke("receipt_generate",
                            {{"input", {{"agentPubkey", key}, {"action", "a"}, {"steps", json::array()}}}}));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, error_json("E_BRQ", "Agent pubkey non valida: " + reason));
        // The key is checked before the first log line is written, so a refused request leaves no
        // [RECEIPT] line behind.
        EXPECT_EQ(log.find("[RECEIPT]"), std::string::npos);
    }
    // A negative time, a fractional time and a missing status are all refused. Unlike elapsedMs,
    // status has no default. The test only requires that the error text names the command, not a
    // particular error code.
    for (const json& bad :
         {json{{"id", "a"}, {"status", "completed"}, {"elapsedMs", -1}},
          json{{"id", "a"}, {"status", "completed"}, {"elapsedMs", 1.5}}, json{{"id", "a"}}}) {
        testing::Answer answer =
            invoke("receipt_generate",
                   {{"input", {{"agentPubkey", agent_key.to_base58()}, {"action", "a"}, {"steps", {bad}}}}});
        EXPECT_FALSE(answer.ok) << bad;
        EXPECT_NE(answer.text.find("receipt_generate"), std::string::npos) << answer.text;
    }
}

// ---------------------------------------------------------------- discovery_publish

TEST_F(Pipeline, DiscoveryPublishesTheCapabilitiesSignedByTheWallet) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    ::testing::internal::CaptureStderr();
    testing::Answer answer =
        invoke("discovery_publish", {{"input",
                                      {{"agentPubkey", agent_key.to_base58()},
                                       {"capabilities", {"data:read", "say \"hi\"", "data:read"}}}}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;
    // Comparing the dumped text fixes the key order as well as the values. A category is the part
    // before the colon and is listed once, although data:read appears twice. The capability
    // without a colon yields no category, and the repeated capability entry is kept.
    EXPECT_EQ(
        answer.ordered()["data"].dump(),
        R"({"indexed":true,"capabilityIndexes":["category:data","capability:data:read","capability:say \"hi\"","capability:data:read"]})");
    const json sent = m_peer->transactions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["verified"].get<bool>());
    // The first account of a Solana message is the fee payer, so this shows that the loaded wallet
    // pays.
    EXPECT_EQ(sent[0]["accounts"][0], wallet.pubkey().to_base58());
    const json& instruction = sent[0]["instructions"][0];
    EXPECT_EQ(instruction["program"], m_program.to_base58());
    EXPECT_EQ(instruction["accounts"],
              json::array({meta(wallet.pubkey(), true, true), meta(agent_key, false, true),
                           meta(Pubkey{}, false, false)}));
    // After the 8-byte prefix come a little-endian 32-bit count and then each string with its own
    // 32-bit byte length: 3 items of 9, 8 and 9 bytes. Duplicates are sent as given, and the
    // quotes travel as plain bytes without the escaping seen in the JSON and the log.
    EXPECT_EQ(instruction["data"],
              "e8beb90ceae95a38"
              "03000000"
              "09000000" +
                  hex_of("data:read") + "08000000" + hex_of("say \"hi\"") + "09000000" + hex_of("data:read"));
    const std::string expected =
        "[DISCOVERY] Pubblicazione agente " + agent_key.to_base58() +
        "\n[DISCOVERY] Capabilities: [\"data:read\", \"say \\\"hi\\\"\", \"data:read\"]\n"
        "[DISCOVERY] Indicizzato in 1 categorie\n[DISCOVERY] Agente indicizzato ✅ signature=" +
        sent[0]["signature"].get<std::string>() + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(Pipeline, DiscoveryRefusalsComeInTheirOrder) {
    // An empty list fails before a keypair is sought.
    EXPECT_EQ(error_of(invoke("discovery_publish",
                              {{"input", {{"agentPubkey", "bad!"}, {"capabilities", json::array()}}}})),
              error_json("E_BRQ", "Agent pubkey non valida: Invalid Base58 string"));
    EXPECT_EQ(error_of(invoke(
                  "discovery_publish",
                  {{"input", {{"agentPubkey", agent_key.to_base58()}, {"capabilities", json::array()}}}})),
              error_json("E_BRQ", "Almeno una capability è richiesta per l'indicizzazione"));
    // With a good key and a non-empty list, the missing signer is the next thing to fail. Moving
    // the keypair lookup earlier would change which error the two requests above receive.
    EXPECT_EQ(
        error_of(invoke("discovery_publish",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"capabilities", {"a:b"}}}}})),
        error_json("E_SIGNER", "Keystore locked o nessun wallet caricato."));
    // All three refusals happen locally, so the endpoint must not have received a single request.
    EXPECT_TRUE(m_peer->calls().empty());
    EXPECT_FALSE(invoke("discovery_publish",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"capabilities", {1}}}}})
                     .ok);
}

TEST_F(Pipeline, TheKeystoreSignsBeforeTheLoadedWallet) {
    // Both signing sources are present here. The keystore key must end up as fee payer, which
    // shows that the loaded wallet is only used when the keystore gives no key.
    load_wallet(Keypair::generate());
    const Pubkey keystore = unlock_keystore();
    ASSERT_TRUE(
        invoke("memory_setup", {{"input", {{"agentPubkey", agent_key.to_base58()}, {"memoryType", "vault"}}}})
            .ok);
    EXPECT_EQ(m_peer->transactions()[0]["accounts"][0], keystore.to_base58());
    expect_all_verified();
}

TEST_F(Pipeline, ABadProgramIdFailsAfterTheKeypairBeforeAnyLog) {
    // gtest has already run SetUp when the body starts, so the fixture is torn down and started
    // again with a different program id. The digit 0 and the capital O are both outside the Base58
    // alphabet, so the id cannot be decoded.
    TearDown();
    start("0OOO");
    ::testing::internal::CaptureStderr();
    // The same request is sent before and after a wallet is loaded. Without one the signer error
    // wins, and only with one does the bad program id show, which fixes the order of the two
    // checks.
    EXPECT_EQ(
        error_of(invoke("discovery_publish",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"capabilities", {"a:b"}}}}})),
        error_json("E_SIGNER", "Keystore locked o nessun wallet caricato."));
    load_wallet(Keypair::generate());
    EXPECT_EQ(
        error_of(invoke("discovery_publish",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"capabilities", {"a:b"}}}}})),
        error_json("E_INTERNAL", "Program ID non valido: Invalid Base58 string"));
    EXPECT_EQ(
        error_of(invoke("memory_setup",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"memoryType", "vault"}}}})),
        error_json("E_INTERNAL", "Program ID non valido: Invalid Base58 string"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("[DISCOVERY]"), std::string::npos);
    EXPECT_TRUE(m_peer->calls().empty());
}

TEST_F(Pipeline, AnUnreachableEndpointFailsAtTheBlockhash) {
    TearDown();
    start("", false);
    load_wallet(Keypair::generate());
    ::testing::internal::CaptureStderr();
    const json error =
        error_of(invoke("discovery_publish",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"capabilities", {"a:b"}}}}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error["code"], "E_RPC");
    // rfind with position 0 can only match at the start, so this is a prefix test. The rest of the
    // message depends on the transport error and is left unchecked.
    EXPECT_EQ(error["message"].get<std::string>().rfind("get_latest_blockhash: error sending request", 0), 0u)
        << error;
    // The progress lines are written before the blockhash is requested, so they appear even though
    // the publish then fails.
    EXPECT_NE(log.find("[DISCOVERY] Indicizzato in 1 categorie\n"), std::string::npos) << log;

    const json mint_error = error_of(invoke(
        "metaplex_mint_identity", {{"input", {{"agentPubkey", agent_key.to_base58()}, {"name", "Bot"}}}}));
    // Minting has to know the rent-exempt balance before it can build its first instruction, so
    // with no endpoint it fails on that request and not on the blockhash as the publish does.
    EXPECT_EQ(mint_error["code"], "E_RPC");
    EXPECT_EQ(mint_error["message"].get<std::string>().rfind("get_minimum_balance: error sending request", 0),
              0u)
        << mint_error;
}

TEST_F(Pipeline, ARefusedTransactionIsABrqErrorOfTheCommand) {
    load_wallet(Keypair::generate());
    // The error is set up for three uses, one for each command below. The messages are derived
    // from it: instruction index 0, and custom code 6001 printed in hex as 0x1771. Each command
    // puts its own prefix in front.
    control({{"op", "tx_error"}, {"err", {{"InstructionError", {0, {{"Custom", 6001}}}}}}, {"times", 3}});
    const json input = {{"agentPubkey", agent_key.to_base58()}};
    EXPECT_EQ(
        error_of(invoke("discovery_publish",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"capabilities", {"a:b"}}}}})),
        error_json("E_BRQ",
                   "Discovery publish transaction failed: Error processing Instruction 0: custom program "
                   "error: 0x1771"));
    EXPECT_EQ(
        error_of(invoke("memory_setup",
                        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"memoryType", "ledger"}}}})),
        error_json(
            "E_BRQ",
            "Memory setup transaction failed: Error processing Instruction 0: custom program error: 0x1771"));
    EXPECT_EQ(error_of(invoke("metaplex_mint_identity",
                              {{"input", {{"agentPubkey", agent_key.to_base58()}, {"name", "Bot"}}}})),
              error_json("E_BRQ",
                         "Metaplex mint transaction failed: Error processing Instruction 0: custom program "
                         "error: 0x1771"));
}

// ---------------------------------------------------------------- memory_setup

TEST_F(Pipeline, MemoryLedgerPerType) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    // The cost is a string of lamports, and the SOL figure in the log is the same amount divided
    // by 1,000,000,000, without trailing zeros: 32000000 becomes 0.032.
    const struct {
        const char* type;
        const char* cost;
        const char* sol;
    } cases[] = {{"vault", "50000000", "0.05"},
                 {"ledger", "32000000", "0.032"},
                 {"buffer", "20000000", "0.02"},
                 {"digest", "10000000", "0.01"}};
    std::set<std::string> sessions;
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        testing::Answer answer = invoke(
            "memory_setup", {{"input", {{"agentPubkey", agent_key.to_base58()}, {"memoryType", c.type}}}});
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer.ok) << answer.text;
        // The expected address is derived again from agent, type and program id, with the bump
        // that the log line has to show. Nothing random goes into it, so the same three inputs
        // lead to the same ledger address.
        const auto session = registry::memory_address(agent_key, c.type, m_program).value();
        EXPECT_EQ(answer.ordered()["data"].dump(),
                  nlohmann::ordered_json(
                      {{"sessionPda", session.address.to_base58()}, {"cost", c.cost}, {"memoryType", c.type}})
                      .dump());
        sessions.insert(session.address.to_base58());
        const json instruction = m_peer->transactions().back()["instructions"][0];
        EXPECT_EQ(instruction["accounts"],
                  json::array({meta(wallet.pubkey(), true, true), meta(session.address, false, true),
                               meta(agent_key, false, true), meta(Pubkey{}, false, false)}));
        const std::string type = c.type;
        // The type follows the 8-byte prefix as a little-endian 32-bit length and its bytes; for
        // vault that is 05000000 7661756c74. The length is built as one char plus three NULs,
        // which is enough because the type names are far shorter than 128 bytes.
        EXPECT_EQ(instruction["data"], "bcf2daf762e4665d" +
                                           hex_of(std::string(1, char(type.size())) + std::string(3, '\0')) +
                                           hex_of(type));
        const std::string expected = "[MEMORY] Setup " + type + " per agente " + agent_key.to_base58() +
                                     "\n[MEMORY] Session PDA: " + session.address.to_base58() +
                                     " (bump=" + std::to_string(session.bump) +
                                     ")\n[MEMORY] Costo: " + c.cost + " lamports (" + c.sol +
                                     " SOL)\n[MEMORY] Memory ledger creato ✅ signature=" +
                                     m_peer->transactions().back()["signature"].get<std::string>() +
                                     " pda=" + session.address.to_base58() + "\n";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    // Four types for one agent must give four different addresses; if the type were dropped from
    // the derivation, the set would shrink to one.
    EXPECT_EQ(sessions.size(), 4u);
    // Index 1 is the ledger case, second in the table. Its data is 8 + 4 + 6 = 18 bytes, or 36 hex
    // digits.
    EXPECT_EQ(m_peer->transactions()[1]["instructions"][0]["data"].get<std::string>().size(),
              36u);  // 18 bytes for ledger
    expect_all_verified();
}

TEST_F(Pipeline, MemoryRefusals) {
    // The type is compared exactly, without trimming or case folding. No wallet is loaded in this
    // test, so getting this message also shows that the type is checked before the signer.
    for (const char* type : {"Ledger", "LEDGER", " ledger", "ledger ", ""})
        EXPECT_EQ(
            error_of(invoke("memory_setup",
                            {{"input", {{"agentPubkey", agent_key.to_base58()}, {"memoryType", type}}}})),
            error_json("E_BRQ", "Memory type deve essere 'ledger', 'vault', 'buffer', o 'digest'"))
            << type;
    // Both fields are bad here and the key error is reported, so the key is checked first. A
    // single "x" is valid Base58 but decodes to far fewer than 32 bytes.
    EXPECT_EQ(error_of(invoke("memory_setup", {{"input", {{"agentPubkey", "x"}, {"memoryType", "bad"}}}})),
              error_json("E_BRQ", "Agent pubkey non valida: String is the wrong size"));
    // The positional form passes parsing and both field checks, and stops only at the missing
    // signer.
    EXPECT_EQ(error_of(invoke("memory_setup", {{"input", json::array({agent_key.to_base58(), "vault"})}})),
              error_json("E_SIGNER", "Keystore locked o nessun wallet caricato."));
    EXPECT_TRUE(m_peer->calls().empty());
    EXPECT_FALSE(invoke("memory_setup", {{"input", {{"agentPubkey", 5}, {"memoryType", "vault"}}}}).ok);
    EXPECT_FALSE(invoke("memory_setup", {{"input", {{"agentPubkey", agent_key.to_base58()}}}}).ok);
}

// ---------------------------------------------------------------- metaplex_mint_identity

TEST_F(Pipeline, IdentityNftIsOneTransactionTheMintCoSigns) {
    const auto wallet = Keypair::generate();
    load_wallet(wallet);
    // The two-byte è makes byte length and character count differ, so the padding checked further
    // down can only come out right if it is counted in bytes.
    const std::string name = std::string(15, 'a') + "\xc3\xa8";  // 17 bytes, 16 characters
    ::testing::internal::CaptureStderr();
    testing::Answer answer = invoke(
        "metaplex_mint_identity",
        {{"input", {{"agentPubkey", agent_key.to_base58()}, {"name", name}, {"collectionMint", "ignored"}}}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto data = answer.ordered()["data"];
    std::vector<std::string> keys;
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    // These keys are not in alphabetical order (metadata would sort before mint), so the check
    // needs the ordered view; a plain json object sorts its keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"mint", "metadata", "signature"}));
    const Pubkey mint = Pubkey::from_base58(data["mint"].get<std::string>()).value();
    const Pubkey metadata = solana::programs::token_metadata::metadata_address(mint)->address;
    EXPECT_EQ(data["metadata"], metadata.to_base58());

    const json sent = m_peer->transactions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["verified"].get<bool>());
    EXPECT_EQ(sent[0]["signature"], data["signature"]);
    // The header counts signers, read-only signers and read-only non-signers. The four read-only
    // accounts are the Token and metadata programs, the rent sysvar and the default key; the
    // metadata account is the only writable non-signer.
    EXPECT_EQ(sent[0]["header"], json::array({2, 0, 4}));  // wallet and mint sign
    EXPECT_EQ(sent[0]["accounts"][0], wallet.pubkey().to_base58());
    const json& instructions = sent[0]["instructions"];
    ASSERT_EQ(instructions.size(), 3u);
    const Pubkey token = solana::token_program_id();
    const Pubkey rent = Pubkey::from_base58("SysvarRent111111111111111111111111111111111").value();
    // CreateAccount: rent-exempt lamports for 82 bytes, owned by the Token program.
    EXPECT_EQ(instructions[0]["program"], Pubkey{}.to_base58());
    EXPECT_EQ(instructions[0]["accounts"],
              json::array({meta(wallet.pubkey(), true, true), meta(mint, true, true)}));
    // The System instruction is a 32-bit index 0, then lamports and size as 64-bit little-endian
    // values, then the owner. 604d16 reads as 0x164d60 = 1461600 lamports, and 52 as 82 bytes.
    EXPECT_EQ(instructions[0]["data"],
              "00000000"
              "604d160000000000"
              "5200000000000000" +
                  hex_encode(token.span()));
    EXPECT_EQ(instructions[1]["program"], token.to_base58());
    // A Solana message stores signer and writable rights once per account, not per instruction.
    // The mint has to sign for its creation, so it shows up as a writable signer here and in the
    // metadata instruction as well.
    EXPECT_EQ(instructions[1]["accounts"], json::array({meta(mint, true, true), meta(rent, false, false)}));
    // InitializeMint is tag 0, then 0 decimals, so the token cannot be split. The wallet becomes
    // mint authority and, after the 01 that marks the optional field as present, freeze authority
    // too.
    EXPECT_EQ(instructions[1]["data"],
              "0000" + hex_encode(wallet.pubkey().span()) + "01" + hex_encode(wallet.pubkey().span()));
    EXPECT_EQ(instructions[2]["program"], solana::token_metadata_program_id().to_base58());
    // The wallet fills three separate positions: mint authority, payer and update authority. The
    // program tells them apart by position, so the repeats must stay.
    EXPECT_EQ(
        instructions[2]["accounts"],
        json::array({meta(metadata, false, true), meta(mint, true, true), meta(wallet.pubkey(), true, true),
                     meta(wallet.pubkey(), true, true), meta(wallet.pubkey(), true, true),
                     meta(Pubkey{}, false, false), meta(rent, false, false)}));
    const std::string uri = "https://site.test/agent/" + agent_key.to_base58();
    // Name, symbol and URI are padded with spaces to 32, 10 and 200 bytes; the 17-byte name gets
    // 15. Then come the seller fee, 0x01f4 = 500 basis points, and three zero bytes for absent
    // creators, collection and uses, so the collectionMint input has no effect. The last two bytes
    // make the metadata mutable and leave out the collection details.
    EXPECT_EQ(instructions[2]["data"],
              "21"
              "20000000" +
                  hex_of(name + std::string(15, ' ')) + "0a000000" + hex_of("ZOVODO    ") + "c8000000" +
                  hex_of(uri + std::string(200 - uri.size(), ' ')) +
                  "f401"
                  "000000"
                  "01"
                  "00");
    // The endpoint holds the initialised mint and its metadata.
    const json accounts = m_peer->accounts();
    EXPECT_EQ(accounts[mint.to_base58()]["owner"], token.to_base58());
    EXPECT_EQ(accounts[metadata.to_base58()]["owner"], solana::token_metadata_program_id().to_base58());

    const std::string expected = "[METAPLEX] Minting NFT identity per agente " + agent_key.to_base58() +
                                 "\n[METAPLEX] Nome: " + name + "\n[METAPLEX] Mint: " + mint.to_base58() +
                                 "\n[METAPLEX] Metadata PDA: " + metadata.to_base58() + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("[METAPLEX] NFT minted ✅ signature=" + data["signature"].get<std::string>() +
                       " mint=" + mint.to_base58() + " metadata=" + metadata.to_base58() + "\n"),
              std::string::npos)
        << log;
    // The rent query comes first because its result goes into CreateAccount. The blockhash is
    // fetched after it, just before sending, and a single status query is enough to confirm.
    EXPECT_EQ(m_peer->methods(),
              (std::vector<std::string>{"getMinimumBalanceForRentExemption", "getLatestBlockhash",
                                        "sendTransaction", "getSignatureStatuses"}));
    // A second identity for the same agent is a new mint.
    testing::Answer again = invoke("metaplex_mint_identity",
                                   {{"input", {{"agentPubkey", agent_key.to_base58()}, {"name", "Bot"}}}});
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_NE(again.value()["data"]["mint"], data["mint"]);
}

TEST_F(Pipeline, IdentityNameRules) {
    load_wallet(Keypair::generate());
    // The limit counts bytes, although the message speaks of characters: 17 times è is only 17
    // characters but 34 bytes, and is refused. A name of spaces alone is refused like an empty
    // one, while spaces around real text are accepted, here with 1 + 30 + 1 = 32 bytes.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {{std::string(32, 'a'), true},
                 {std::string(33, 'a'), false},
                 {"   ", false},
                 {"", false},
                 {" " + std::string(30, 'b') + " ", true},
                 {[] {
                      std::string s;
                      for (int i = 0; i < 17; ++i) s += "\xc3\xa8";
                      return s;
                  }(),
                  false}};
    for (const auto& c : cases) {
        testing::Answer answer =
            invoke("metaplex_mint_identity",
                   {{"input", {{"agentPubkey", agent_key.to_base58()}, {"name", c.name}}}});
        if (c.accepted) {
            EXPECT_TRUE(answer.ok) << c.name << answer.text;
        } else {
            EXPECT_EQ(error_of(answer), error_json("E_BRQ", "Nome NFT deve essere 1-32 caratteri")) << c.name;
        }
    }
    // Key and name are both invalid, and the key error is the one reported.
    EXPECT_EQ(error_of(invoke("metaplex_mint_identity", {{"input", {{"agentPubkey", "?"}, {"name", ""}}}})),
              error_json("E_BRQ", "Agent pubkey non valida: Invalid Base58 string"));
    expect_all_verified();
}

TEST_F(Pipeline, IdentityWithoutAKeyAsksNothing) {
    EXPECT_EQ(error_of(invoke("metaplex_mint_identity",
                              {{"input", {{"agentPubkey", agent_key.to_base58()}, {"name", "Bot"}}}})),
              error_json("E_SIGNER", "Keystore locked o nessun wallet caricato."));
    // The signer is looked up before the rent query, so without a key no request goes out.
    EXPECT_TRUE(m_peer->calls().empty());
}

// ---------------------------------------------------------------- the endpoint's signer rules

TEST_F(Pipeline, TheEndpointRefusesACreationTheNewAccountDidNotSign) {
    // The same three instructions with the mint as a plain writable account, as a derived
    // address would have to be: the System program refuses it.
    const auto wallet = Keypair::generate();
    solana::RpcClient client(m_peer->url());
    const Pubkey mint = Keypair::generate().pubkey();
    // The amount and size are the ones the identity test expects in its CreateAccount data, so the
    // only thing wrong with this instruction is the flag changed next.
    auto create = solana::programs::system::create_account(wallet.pubkey(), mint, 1461600, 82,
                                                           solana::token_program_id());
    // Account 1 is the new account. Without the signer flag the message asks only for the wallet's
    // signature, so building succeeds locally and the refusal has to come from the endpoint.
    create.accounts[1].is_signer = false;
    const solana::Instruction instructions[] = {create};
    auto latest = client.get_latest_blockhash();
    ASSERT_TRUE(latest.is_ok());
    auto transaction = solana::build_signed(instructions, wallet, latest->blockhash);
    ASSERT_TRUE(transaction.is_ok());
    auto sent = client.send_transaction(*transaction);
    ASSERT_TRUE(sent.is_error());
    EXPECT_NE(sent.error().message().find("missing required signature"), std::string::npos)
        << sent.error().message();
    // The refused creation must leave no trace: the endpoint still holds no accounts.
    EXPECT_TRUE(m_peer->accounts().empty());
}

}  // namespace
}  // namespace dravik
