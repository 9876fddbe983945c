// The texts of a failed JSON-RPC call reach the pages and the logs: they name the endpoint the
// way the assistant is shown it, with its user info, path and query masked.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "peers/rpc_peer.h"
#include "solana/keypair.h"
#include "solana/rpc_client.h"

namespace dravik {
namespace {

using nlohmann::json;
using solana::RpcClient;

TEST(RpcErrorText, NamesTheEndpointWithoutItsCredentialsPathOrQuery) {
    std::string error;
    auto peer = test::RpcPeer::start(&error);
    ASSERT_TRUE(peer) << error;
    const std::string port = std::to_string(peer->port());
    const std::string endpoint = "http://user:S1@127.0.0.1:" + port + "/v2/S2?api-key=S3";
    const std::string shown = "http://****@127.0.0.1:" + port + "/****/****?****";
    struct Case {
        const char* name;
        json fault;  // null: none
        std::string url;
        std::chrono::milliseconds timeout;
        std::string begins;
    };
    // The too-large body pads with 70 * 1024 = 71680 characters to pass the 65536-byte limit. The
    // delay of 2 s outlasts its 200 ms timeout. The last case never addresses the peer, so its
    // fault is null.
    const Case cases[] = {
        {"HTTP status",
         {{"op", "http_error"}, {"method", "getBalance"}, {"status", 503}, {"body", "busy"}, {"times", 1}},
         endpoint,
         std::chrono::seconds(10),
         "HTTP status 503 from " + shown + ": busy"},
        {"too large",
         {{"op", "raw_reply"},
          {"method", "getBalance"},
          {"times", 1},
          {"body", R"({"jsonrpc":"2.0","id":1,"pad":")" + std::string(70 * 1024, 'x') + R"(","result":1})"}},
         endpoint,
         std::chrono::seconds(10),
         "reply from " + shown + " is over 65536 bytes"},
        {"timed out",
         {{"op", "delay"}, {"method", "getBalance"}, {"seconds", 2}},
         endpoint,
         std::chrono::milliseconds(200),
         "request to " + shown + " timed out after 200 ms"},
        {"not sent", nullptr, "http://user:S1@127.0.0.1:1/v2/S2?api-key=S3", std::chrono::seconds(10),
         "error sending request for url (http://****@127.0.0.1:1/****/****?****): "},
    };
    for (const auto& c : cases) {
        // The delay fault sets no times count, so each case begins from a reset peer.
        ASSERT_EQ(peer->control({{"op", "reset"}}), json({{"ok", true}}));
        if (!c.fault.is_null()) {
            ASSERT_EQ(peer->control(c.fault), json({{"ok", true}})) << c.name;
        }
        RpcClient client(c.url, solana::Commitment::Confirmed, c.timeout);
        auto read = client.get_balance(solana::Keypair::generate().pubkey());
        ASSERT_TRUE(read.is_error()) << c.name;
        const std::string message = read.error().message();
        // rfind with position 0 matches only at the start, which leaves the system's own wording
        // after the prefix free to vary.
        EXPECT_EQ(message.rfind(c.begins, 0), 0u) << c.name << ": " << message;
        // Searches the whole message, including the tail that the prefix check leaves open.
        for (const char* secret : {"S1", "S2", "S3"})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace dravik
