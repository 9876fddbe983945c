// What RPC replies may hold: per method, and together while several are read at once.

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "http/budget.h"
#include "peers/rpc_peer.h"
#include "solana/keypair.h"
#include "solana/rpc_client.h"
#include "util/codec.h"

namespace dravik::solana {
namespace {

using nlohmann::json;

TEST(MemoryBudget, LeasesTakeAndGiveBack) {
    http::MemoryBudget budget(100);
    {
        auto first = budget.lease();
        EXPECT_TRUE(first.grow(60));
        auto second = budget.lease();
        EXPECT_FALSE(second.grow(41));  // nothing taken by a refused growth
        EXPECT_TRUE(second.grow(40));
        EXPECT_EQ(budget.in_use(), 100u);
        EXPECT_FALSE(second.grow(1));
        auto moved = std::move(first);
        EXPECT_EQ(moved.held(), 60u);
        EXPECT_EQ(budget.in_use(), 100u);
        moved.release();
        EXPECT_EQ(budget.in_use(), 40u);
        EXPECT_TRUE(second.grow(60));
    }
    EXPECT_EQ(budget.in_use(), 0u);
    http::MemoryBudget::Lease unattached;
    EXPECT_FALSE(unattached.grow(1));
}

class ReplyCaps : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_peer = test::RpcPeer::start(&error);
        ASSERT_TRUE(m_peer) << error;
    }
    void reply(const std::string& method, const std::string& body) {
        ASSERT_EQ(m_peer->control({{"op", "raw_reply"}, {"method", method}, {"times", 1}, {"body", body}}),
                  json({{"ok", true}}));
    }
    // A reply whose result is padded with a member the client skips, to about `bytes`.
    static std::string padded(const std::string& result, std::size_t bytes) {
        return R"({"jsonrpc":"2.0","id":1,"pad":")" + std::string(bytes, 'x') + R"(","result":)" + result +
               "}";
    }
    // The client asks for compressed data; random bytes keep their size through zstd.
    static std::string account_reply(std::size_t data_bytes) {
        std::vector<std::uint8_t> raw(data_bytes);
        std::uint32_t state = 7;
        for (auto& byte : raw)
            byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        std::vector<std::uint8_t> packed(ZSTD_compressBound(raw.size()));
        packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
        const std::string data = base64_encode(packed);
        return R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":{"lamports":1,"owner":")" +
               Pubkey().to_base58() + R"(","data":[")" + data +
               R"(","base64+zstd"],"executable":false,"rentEpoch":0}}})";
    }
    std::string over_budget_text() const {
        return "reply from " + m_peer->url() + " does not fit in the memory left for replies being read (" +
               std::to_string(kReplyBudget) + " bytes for all of them)";
    }
    std::unique_ptr<test::RpcPeer> m_peer;
};

TEST_F(ReplyCaps, SmallRepliesAreRefusedPastTheirCap) {
    const std::string balance = R"({"context":{"slot":1},"value":7})";
    const std::string blockhash = R"({"context":{"slot":1},"value":{"blockhash":")" + Pubkey().to_base58() +
                                  R"(","lastValidBlockHeight":9}})";
    struct Case {
        const char* method;
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {"getBalance", padded(balance, 60 * 1024), true},
        {"getBalance", padded(balance, 70 * 1024), false},
        {"getBalance", padded(balance, 60 * 1024 * 1024), false},
        {"getLatestBlockhash", padded(blockhash, 70 * 1024), false},
    };
    for (const auto& c : cases) {
        reply(c.method, c.body);
        RpcClient client(m_peer->url());
        const bool read = std::string(c.method) == "getBalance" ? client.get_balance(Pubkey()).is_ok()
                                                                : client.get_latest_blockhash().is_ok();
        EXPECT_EQ(read, c.ok) << c.method << " " << c.body.size();
    }
    reply("getBalance", padded(balance, 70 * 1024));
    RpcClient client(m_peer->url());
    auto refused = client.get_balance(Pubkey());
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), "reply from " + m_peer->url() + " is over 65536 bytes");
    EXPECT_EQ(refused.error().kind(), RpcError::Kind::TooLarge);
}

TEST_F(ReplyCaps, RepliesInFlightShareOneBudget) {
    // Other reads hold all but 1 MiB of the budget: a 2 MiB account cannot be read meanwhile.
    auto others = reply_budget().lease();
    ASSERT_TRUE(others.grow(kReplyBudget - reply_budget().in_use() - 1024 * 1024));
    reply("getAccountInfo", account_reply(2 * 1024 * 1024));
    RpcClient client(m_peer->url());
    auto refused = client.get_account_info(Keypair::generate().pubkey());
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), over_budget_text());
    EXPECT_EQ(refused.error().kind(), RpcError::Kind::TooLarge);
    // Once they are done, it can; and what it held is given back.
    others.release();
    reply("getAccountInfo", account_reply(2 * 1024 * 1024));
    RpcClient again(m_peer->url());
    auto account = again.get_account_info(Keypair::generate().pubkey());
    ASSERT_TRUE(account.is_ok()) << account.error().message();
    EXPECT_EQ(account.value().data.size(), 2u * 1024 * 1024);
    EXPECT_EQ(reply_budget().in_use(), 0u);
}

TEST_F(ReplyCaps, WhatAScanDecodesCountsWhileItIsRead) {
    // About 29 MiB of agent accounts (700 bytes each): their text fits in the 40 MiB left, the
    // text and the 20 MiB of accounts decoded from it do not.
    constexpr int kAccounts = 26000;
    constexpr std::size_t kLeft = 40u << 20;
    auto others = reply_budget().lease();
    ASSERT_TRUE(others.grow(kReplyBudget - reply_budget().in_use() - kLeft));
    ASSERT_EQ(m_peer->control({{"op", "bulk_accounts"}, {"count", kAccounts}, {"size", 700}}),
              json({{"ok", true}}));
    const Pubkey program = Keypair::generate().pubkey();

    RpcClient client(m_peer->url());
    auto kept = client.get_program_accounts(program, {});
    ASSERT_TRUE(kept.is_error());
    EXPECT_EQ(kept.error().message(), over_budget_text());
    EXPECT_EQ(kept.error().kind(), RpcError::Kind::TooLarge);

    // Handed over one by one, the same reply costs its text and one account at a time.
    int seen = 0;
    auto scanned = client.for_each_program_account(program, {}, [&](KeyedAccount&& keyed) {
        EXPECT_EQ(keyed.account.data.size(), 700u);
        ++seen;
    });
    ASSERT_TRUE(scanned.is_ok()) << scanned.error().message();
    EXPECT_EQ(seen, kAccounts);

    // Whatever a read took, it gave back.
    EXPECT_EQ(reply_budget().in_use(), others.held());
    others.release();
    auto all = client.get_program_accounts(program, {});
    ASSERT_TRUE(all.is_ok()) << all.error().message();
    EXPECT_EQ(all->size(), std::size_t{kAccounts});
    EXPECT_EQ(reply_budget().in_use(), 0u);
}

TEST_F(ReplyCaps, ADocumentBeyondTheBudgetIsRefused) {
    // One 4 MiB text value: its text fits in the 8 MiB left, the text and the value's copy in the
    // document (with the lexer's spare room) do not.
    auto others = reply_budget().lease();
    ASSERT_TRUE(others.grow(kReplyBudget - reply_budget().in_use() - (8u << 20)));
    reply("getHealth", R"({"jsonrpc":"2.0","id":1,"result":")" + std::string(4u << 20, 'x') + R"("})");
    RpcClient client(m_peer->url());
    auto refused = client.call("getHealth", json::array());
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), over_budget_text());
    EXPECT_EQ(reply_budget().in_use(), others.held());
}

}  // namespace
}  // namespace dravik::solana
