#include "solana/rpc_client.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <string>

#include "peers/rpc_peer.h"
#include "solana/keypair.h"
#include "solana/transaction.h"
#include "util/codec.h"

namespace dravik::solana {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class RpcClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_peer = test::RpcPeer::start(&error);
        ASSERT_TRUE(m_peer) << error;
    }

    void control(const json& op) { ASSERT_EQ(m_peer->control(op), json({{"ok", true}})) << op.dump(); }

    Transaction signed_transfer(RpcClient& client, const Keypair& payer) {
        auto latest = client.get_latest_blockhash();
        EXPECT_TRUE(latest.is_ok());
        const Instruction instruction{system_program_id(),
                                      {AccountMeta::signer_writable(payer.pubkey()),
                                       AccountMeta::writable(Keypair::generate().pubkey())},
                                      {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}};
        return build_signed({&instruction, 1}, payer, latest->blockhash).release_value();
    }

    std::unique_ptr<test::RpcPeer> m_peer;
};

TEST_F(RpcClientTest, BalanceAirdropAndStatusAtFinalized) {
    RpcClient client(m_peer->url(), Commitment::Finalized);
    const auto key = Keypair::generate().pubkey();
    EXPECT_EQ(client.get_balance(key).value(), 0u);
    control({{"op", "set_balance"}, {"pubkey", key.to_base58()}, {"lamports", 18446744073709551615ull}});
    EXPECT_EQ(client.get_balance(key).value(), 18446744073709551615ull);
    control({{"op", "set_balance"}, {"pubkey", key.to_base58()}, {"lamports", 5}});

    auto signature = client.request_airdrop(key, 1'000'000'000);
    ASSERT_TRUE(signature.is_ok()) << signature.error().message();
    EXPECT_EQ(client.get_balance(key).value(), 1'000'000'005u);

    const Signature unknown = Keypair::generate().sign(std::vector<std::uint8_t>{1});
    const Signature both[] = {*signature, unknown};
    auto statuses = client.get_signature_statuses(both);
    ASSERT_TRUE(statuses.is_ok()) << statuses.error().message();
    ASSERT_EQ(statuses->size(), 2u);
    ASSERT_TRUE((*statuses)[0].has_value());
    EXPECT_TRUE((*statuses)[0]->satisfies(Commitment::Finalized));
    EXPECT_FALSE((*statuses)[1].has_value());

    // Each call names its commitment.
    const json calls = m_peer->calls();
    EXPECT_EQ(calls[0]["params"][1]["commitment"], "finalized");
}

TEST_F(RpcClientTest, ConfirmedStatusDoesNotSatisfyFinalized) {
    control({{"op", "status_mode"}, {"mode", "confirmed"}});
    RpcClient client(m_peer->url(), Commitment::Finalized);
    auto signature = client.request_airdrop(Keypair::generate().pubkey(), 1);
    ASSERT_TRUE(signature.is_ok());
    auto statuses = client.get_signature_statuses({&*signature, 1});
    ASSERT_TRUE(statuses.is_ok());
    ASSERT_TRUE((*statuses)[0].has_value());
    EXPECT_TRUE((*statuses)[0]->satisfies(Commitment::Confirmed));
    EXPECT_FALSE((*statuses)[0]->satisfies(Commitment::Finalized));
}

TEST_F(RpcClientTest, ErrorsOfEveryKindCarryAClearText) {
    struct Case {
        std::string name;
        json op;
        RpcError::Kind kind;
        std::string text;  // a part of the message
    };
    const Case cases[] = {
        {"JSON-RPC error",
         {{"op", "fail"}, {"code", -32005}, {"message", "Node is behind"}},
         RpcError::Kind::JsonRpc,
         "RPC response error -32005: Node is behind"},
        {"HTTP failure",
         {{"op", "http_error"}, {"status", 503}, {"body", "busy"}},
         RpcError::Kind::Http,
         "HTTP status 503"},
        {"not JSON", {{"op", "raw_reply"}, {"body", "<html>"}}, RpcError::Kind::Malformed, "not JSON"},
        {"wrong id",
         {{"op", "raw_reply"}, {"body", R"({"jsonrpc":"2.0","id":999,"result":1})"}},
         RpcError::Kind::Malformed,
         "reply id"},
        {"no result",
         {{"op", "raw_reply"}, {"body", R"({"jsonrpc":"2.0","id":1})"}},
         RpcError::Kind::Malformed,
         "missing field `result`"},
        {"negative balance",
         {{"op", "raw_reply"},
          {"body", R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":-5}})"}},
         RpcError::Kind::Malformed,
         "`value` is not an unsigned integer"},
        {"balance as text",
         {{"op", "raw_reply"},
          {"body", R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":"5"}})"}},
         RpcError::Kind::Malformed,
         "`value`"},
        {"no context",
         {{"op", "raw_reply"}, {"body", R"({"jsonrpc":"2.0","id":1,"result":{"value":5}})"}},
         RpcError::Kind::Malformed,
         "missing field `context`"},
        {"bad error object",
         {{"op", "raw_reply"}, {"body", R"({"jsonrpc":"2.0","id":1,"error":"boom"})"}},
         RpcError::Kind::Malformed,
         "malformed error object"},
    };
    for (const auto& c : cases) {
        json op = c.op;
        op["method"] = "getBalance";
        op["times"] = 1;
        control(op);
        RpcClient client(m_peer->url());
        auto balance = client.get_balance(Keypair::generate().pubkey());
        ASSERT_TRUE(balance.is_error()) << c.name;
        EXPECT_EQ(balance.error().kind(), c.kind) << c.name;
        EXPECT_NE(balance.error().message().find(c.text), std::string::npos)
            << c.name << ": " << balance.error().message();
    }
}

TEST_F(RpcClientTest, TimesOutAndReportsUnreachableEndpoints) {
    control({{"op", "delay"}, {"method", "getBalance"}, {"seconds", 5}});
    RpcClient slow(m_peer->url(), Commitment::Confirmed, 300ms);
    const auto started = std::chrono::steady_clock::now();
    auto balance = slow.get_balance(Keypair::generate().pubkey());
    ASSERT_TRUE(balance.is_error());
    EXPECT_EQ(balance.error().kind(), RpcError::Kind::Timeout);
    EXPECT_NE(balance.error().message().find("timed out"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

    // A port with nobody listening: this peer's own, once it is gone.
    const std::string url = m_peer->url();
    m_peer.reset();
    RpcClient gone(url);
    auto refused = gone.get_balance(Keypair::generate().pubkey());
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().kind(), RpcError::Kind::Transport);
    EXPECT_NE(refused.error().message().find(url), std::string::npos);
}

TEST_F(RpcClientTest, ReadsAccountsThroughZstd) {
    RpcClient client(m_peer->url());
    const auto key = Keypair::generate().pubkey();
    const auto owner = Keypair::generate().pubkey();

    auto missing = client.get_account_info(key);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().kind(), RpcError::Kind::AccountNotFound);
    EXPECT_EQ(missing.error().message(), "AccountNotFound: pubkey=" + key.to_base58());

    // Sizes around the endpoint's 128 KiB raw blocks, and empty data.
    for (std::size_t size : {0u, 1u, 131072u, 300000u}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31);
        control({{"op", "set_account"},
                 {"pubkey", key.to_base58()},
                 {"owner", owner.to_base58()},
                 {"lamports", 42},
                 {"data", base64_encode(data)}});
        auto account = client.get_account_info(key);
        ASSERT_TRUE(account.is_ok()) << size << ": " << account.error().message();
        EXPECT_EQ(account->owner, owner);
        EXPECT_EQ(account->lamports, 42u);
        EXPECT_EQ(account->data, data) << size;
    }
    const json calls = m_peer->calls();
    EXPECT_EQ(calls.back()["params"][1], json({{"commitment", "confirmed"}, {"encoding", "base64+zstd"}}));
}

TEST_F(RpcClientTest, RefusesMalformedAccounts) {
    const std::string key = Keypair::generate().pubkey().to_base58();
    const std::string owner = Keypair::generate().pubkey().to_base58();
    auto reply_with = [&](const json& value) {
        const json body = {
            {"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"context", {{"slot", 1}}}, {"value", value}}}};
        return json{{"op", "raw_reply"}, {"method", "getAccountInfo"}, {"times", 1}, {"body", body.dump()}};
    };
    auto account_json = [&](const json& data) {
        return json{
            {"lamports", 1}, {"owner", owner}, {"executable", false}, {"rentEpoch", 0}, {"data", data}};
    };
    // A frame whose header claims 1 GiB of content, then a few raw bytes.
    Bytes bomb = {0x28, 0xb5, 0x2f, 0xfd, 0xe0};
    for (int i = 0; i < 8; ++i) bomb.push_back(i == 3 ? 0x40 : 0);
    // Output far beyond the 10 MiB cap from a tiny input.
    Bytes zeros(kMaxAccountDataSize + 1, 0);
    Bytes compressed(ZSTD_compressBound(zeros.size()));
    compressed.resize(ZSTD_compress(compressed.data(), compressed.size(), zeros.data(), zeros.size(), 3));

    struct Case {
        std::string name;
        json value;
        std::string text;
    };
    json no_owner = account_json(json::array({"", "base64+zstd"}));
    no_owner.erase("owner");
    json bad_owner = account_json(json::array({"", "base64+zstd"}));
    bad_owner["owner"] = "abc";
    json wrong_space = account_json(json::array({"", "base64+zstd"}));
    wrong_space["space"] = 3;
    const Case cases[] = {
        {"plain base64", account_json(json::array({"AAAA", "base64"})), "not base64+zstd"},
        {"not a pair", account_json("AAAA"), "[text, encoding]"},
        {"not base64", account_json(json::array({"!!!", "base64+zstd"})), "not base64"},
        {"not zstd", account_json(json::array({"AAAAAAAA", "base64+zstd"})), "zstd"},
        {"truncated frame", account_json(json::array({base64_encode(bomb), "base64+zstd"})), "zstd"},
        {"over the size cap", account_json(json::array({base64_encode(compressed), "base64+zstd"})), "over"},
        {"no owner", no_owner, "missing field `owner`"},
        {"owner not an address", bad_owner, "`owner`"},
        {"space disagrees", wrong_space, "`space`"},
        {"not an object", json::array(), "expected an object"},
    };
    for (const auto& c : cases) {
        control(reply_with(c.value));
        RpcClient client(m_peer->url());  // a fresh client sends request id 1 again
        auto account = client.get_account_info(*Pubkey::from_base58(key));
        ASSERT_TRUE(account.is_error()) << c.name;
        EXPECT_EQ(account.error().kind(), RpcError::Kind::Malformed) << c.name;
        EXPECT_NE(account.error().message().find(c.text), std::string::npos)
            << c.name << ": " << account.error().message();
    }
}

TEST_F(RpcClientTest, SendsAndConfirmsAVerifiedTransaction) {
    RpcClient client(m_peer->url());
    const auto payer = Keypair::generate();
    control({{"op", "pending_polls"}, {"polls", 2}});
    const Transaction transaction = signed_transfer(client, payer);
    auto signature = client.send_and_confirm_transaction(transaction, {10ms, 10s});
    ASSERT_TRUE(signature.is_ok()) << signature.error().message();
    EXPECT_EQ(*signature, transaction.signature());

    const json sent = m_peer->transactions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["verified"].get<bool>());
    EXPECT_EQ(sent[0]["signature"], signature->to_base58());
    EXPECT_EQ(sent[0]["accounts"][0], payer.pubkey().to_base58());
    EXPECT_EQ(base64_decode(sent[0]["wire"].get<std::string>()), transaction.serialize());

    const json calls = m_peer->calls();
    const auto send = std::find_if(calls.begin(), calls.end(),
                                   [](const json& c) { return c["method"] == "sendTransaction"; });
    ASSERT_NE(send, calls.end());
    EXPECT_EQ((*send)["params"][1], json({{"encoding", "base64"}, {"preflightCommitment", "confirmed"}}));
    // While no status was known the client asked about the blockhash at "processed".
    const auto valid = std::find_if(calls.begin(), calls.end(),
                                    [](const json& c) { return c["method"] == "isBlockhashValid"; });
    ASSERT_NE(valid, calls.end());
    EXPECT_EQ((*valid)["params"][1]["commitment"], "processed");
}

TEST_F(RpcClientTest, ABadSignatureIsRefusedByTheEndpoint) {
    RpcClient client(m_peer->url());
    const auto payer = Keypair::generate();
    Transaction transaction = signed_transfer(client, payer);
    transaction.signatures[0] = Keypair::generate().sign(transaction.message.serialize());
    auto signature = client.send_transaction(transaction);
    ASSERT_TRUE(signature.is_error());
    EXPECT_EQ(signature.error().message(),
              "RPC response error -32003: Transaction signature verification failure");
    EXPECT_FALSE(m_peer->transactions()[0]["verified"].get<bool>());
}

TEST_F(RpcClientTest, ConfirmationEndsWithTheUnconfirmedTextOrTheTransactionError) {
    const auto payer = Keypair::generate();
    {
        // The blockhash expires after two validity checks.
        control({{"op", "status_mode"}, {"mode", "never"}});
        control({{"op", "expire_after"}, {"polls", 2}});
        RpcClient client(m_peer->url());
        auto result = client.send_and_confirm_transaction(signed_transfer(client, payer), {5ms, 30s});
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().kind(), RpcError::Kind::Unconfirmed);
        EXPECT_EQ(
            result.error().message(),
            "unable to confirm transaction. This can happen in situations such as transaction expiration and "
            "insufficient fee-payer funds");
    }
    {
        // The blockhash stays valid: the wait's own bound ends it.
        control({{"op", "expire_after"}, {"polls", -1}});
        RpcClient client(m_peer->url());
        const auto started = std::chrono::steady_clock::now();
        auto result = client.send_and_confirm_transaction(signed_transfer(client, payer), {20ms, 300ms});
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), kUnconfirmedText);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    }
    {
        // A status query that hangs is cut short by the end of the wait.
        control({{"op", "delay"}, {"method", "getSignatureStatuses"}, {"seconds", 5}});
        RpcClient client(m_peer->url());
        const auto started = std::chrono::steady_clock::now();
        auto result = client.send_and_confirm_transaction(signed_transfer(client, payer), {20ms, 400ms});
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), kUnconfirmedText);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        control({{"op", "delay"}, {"method", "getSignatureStatuses"}, {"seconds", 0}});
    }
    {
        control({{"op", "status_mode"}, {"mode", "confirmed"}});
        control({{"op", "tx_error"}, {"err", {{"InstructionError", json::array({0, {{"Custom", 6000}}})}}}});
        RpcClient client(m_peer->url());
        auto result = client.send_and_confirm_transaction(signed_transfer(client, payer), {5ms, 30s});
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().kind(), RpcError::Kind::Transaction);
        EXPECT_EQ(result.error().message(), "Error processing Instruction 0: custom program error: 0x1770");
    }
    {
        control({{"op", "fail"},
                 {"method", "sendTransaction"},
                 {"code", -32002},
                 {"times", 1},
                 {"message",
                  "Transaction simulation failed: Attempt to debit an account but found no record of a prior "
                  "credit."}});
        RpcClient client(m_peer->url());
        auto result = client.send_and_confirm_transaction(signed_transfer(client, payer), {5ms, 30s});
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().kind(), RpcError::Kind::JsonRpc);
        EXPECT_NE(result.error().message().find("found no record of a prior credit"), std::string::npos);
    }
}

TEST_F(RpcClientTest, BlockhashRentAndProgramAccounts) {
    RpcClient client(m_peer->url());
    auto latest = client.get_latest_blockhash();
    ASSERT_TRUE(latest.is_ok());
    EXPECT_TRUE(client.is_blockhash_valid(latest->blockhash, Commitment::Processed).value());
    EXPECT_FALSE(client.is_blockhash_valid(Hash{}, Commitment::Processed).value());
    EXPECT_EQ(client.get_minimum_balance_for_rent_exemption(0).value(), 890880u);

    const auto program = Keypair::generate().pubkey();
    const auto first = Keypair::generate().pubkey();
    const auto second = Keypair::generate().pubkey();
    control({{"op", "set_account"},
             {"pubkey", first.to_base58()},
             {"owner", program.to_base58()},
             {"data", base64_encode(Bytes{1, 2, 3, 4})}});
    control({{"op", "set_account"},
             {"pubkey", second.to_base58()},
             {"owner", program.to_base58()},
             {"data", base64_encode(Bytes{9, 2, 3})}});
    const ProgramAccountFilter filters[] = {ProgramAccountFilter::memcmp(1, {2, 3}),
                                            ProgramAccountFilter::data_size(4)};
    auto accounts = client.get_program_accounts(program, filters);
    ASSERT_TRUE(accounts.is_ok()) << accounts.error().message();
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0].pubkey, first);
    EXPECT_EQ((*accounts)[0].account.data, (Bytes{1, 2, 3, 4}));
    auto all = client.get_program_accounts(program, {});
    ASSERT_TRUE(all.is_ok());
    EXPECT_EQ(all->size(), 2u);
}

TEST_F(RpcClientTest, RepliesTooCostlyToReadAreRefused) {
    // Tiny values cost a document node each: far more memory than their text.
    std::string tiny = R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":[)";
    while (tiny.size() < 2'000'000) tiny += "{},";
    tiny += "{}]}}";
    const std::size_t levels = 100'000;
    const std::string deep = R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":)" +
                             std::string(levels, '[') + std::string(levels, ']') + "}}";
    // Members the client does not read are skipped, however large.
    const std::string skipped = R"({"jsonrpc":"2.0","id":1,"extra":[)" + std::string(3'000'000, '[') +
                                std::string(3'000'000, ']') +
                                R"(],"result":{"context":{"slot":1},"value":7}})";
    struct Case {
        std::string name;
        const std::string& body;
        bool ok;
    };
    const Case cases[] = {
        {"tiny values", tiny, false}, {"deep nesting", deep, false}, {"skipped member", skipped, true}};
    for (const auto& c : cases) {
        control({{"op", "raw_reply"}, {"method", "getBalance"}, {"times", 1}, {"body", c.body}});
        RpcClient client(m_peer->url());
        // Through the general call: get_balance refuses replies this large before reading them.
        auto balance =
            client.call("getBalance", nlohmann::json::array({Keypair::generate().pubkey().to_base58()}));
        if (c.ok) {
            ASSERT_TRUE(balance.is_ok()) << c.name << ": " << balance.error().message();
            EXPECT_EQ(balance.value()["value"], 7u);
            continue;
        }
        ASSERT_TRUE(balance.is_error()) << c.name;
        EXPECT_EQ(balance.error().kind(), RpcError::Kind::Malformed) << c.name;
        EXPECT_NE(balance.error().message().find("too deeply nested or holds too many values"),
                  std::string::npos)
            << c.name << ": " << balance.error().message();
    }
}

TEST_F(RpcClientTest, ListsAreReadElementByElement) {
    const Signature signature = Keypair::generate().sign(std::vector<std::uint8_t>{1});
    const std::string status =
        R"({"slot":5,"confirmations":null,"err":null,"confirmationStatus":"finalized"})";
    struct Case {
        std::string name;
        std::string value;
        std::string text;  // empty: read
    };
    const Case cases[] = {
        {"one status", "[" + status + "]", ""},
        {"unknown", "[null]", ""},
        {"more than asked", "[" + status + "," + status + "]", "expected 1 statuses"},
        {"none", "[]", "expected 1 statuses"},
        {"a bad one", R"([{"slot":-1}])", "`slot` is not an unsigned integer"},
    };
    for (const auto& c : cases) {
        control({{"op", "raw_reply"},
                 {"method", "getSignatureStatuses"},
                 {"times", 1},
                 {"body",
                  R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":)" + c.value + "}}"}});
        RpcClient client(m_peer->url());
        auto statuses = client.get_signature_statuses({&signature, 1});
        if (c.text.empty()) {
            ASSERT_TRUE(statuses.is_ok()) << c.name << ": " << statuses.error().message();
            ASSERT_EQ(statuses->size(), 1u) << c.name;
            EXPECT_EQ((*statuses)[0].has_value(), c.value != "[null]") << c.name;
            continue;
        }
        ASSERT_TRUE(statuses.is_error()) << c.name;
        EXPECT_NE(statuses.error().message().find(c.text), std::string::npos)
            << c.name << ": " << statuses.error().message();
    }
    // A JSON-RPC envelope that is wrong is reported before what its list held.
    control({{"op", "raw_reply"},
             {"method", "getProgramAccounts"},
             {"times", 1},
             {"body", R"({"jsonrpc":"2.0","id":99,"result":[{"pubkey":1}]})"}});
    RpcClient client(m_peer->url());
    auto accounts = client.get_program_accounts(Keypair::generate().pubkey(), {});
    ASSERT_TRUE(accounts.is_error());
    EXPECT_NE(accounts.error().message().find("reply id"), std::string::npos) << accounts.error().message();
}

TEST(ZstdBounded, DecodesWithinTheBoundAndRefusesBeyondIt) {
    const Bytes data(1000, 'x');
    Bytes compressed(ZSTD_compressBound(data.size()));
    compressed.resize(ZSTD_compress(compressed.data(), compressed.size(), data.data(), data.size(), 1));
    EXPECT_EQ(zstd_decompress_bounded(compressed, 1000).value(), data);
    EXPECT_TRUE(zstd_decompress_bounded(compressed, 999).is_error());
    // Two frames back to back are one stream.
    Bytes twice = compressed;
    twice.insert(twice.end(), compressed.begin(), compressed.end());
    EXPECT_EQ(zstd_decompress_bounded(twice, 2000).value().size(), 2000u);
    Bytes cut(compressed.begin(), compressed.end() - 1);
    EXPECT_TRUE(zstd_decompress_bounded(cut, 1000).is_error());
}

}  // namespace
}  // namespace dravik::solana
