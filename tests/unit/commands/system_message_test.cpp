#include <gtest/gtest.h>

#include "commands/chat.h"

namespace dravik::commands {
namespace {

using nlohmann::json;

json snapshot_json() {
    return {{"currentRoute", "/agents"},
            {"cluster", "devnet"},
            {"signerStatus", "locked"},
            {"agentCount", 2},
            {"activeAgentIds", json::array()},
            {"sidecarIds", json::array()},
            {"pendingPayments", 1},
            {"pendingReceipts", 4},
            {"runtimeStatus", "idle"},
            {"openFiles", json::array()},
            {"buildErrors", json::array()},
            {"recentEvents", json::array()}};
}

std::string message_for(const json& snapshot) {
    auto read = dravik::json::read<AppContextSnapshot>(snapshot);
    EXPECT_TRUE(read.is_ok()) << read.error();
    auto message = build_system_message(read.value());
    EXPECT_EQ(message.role, "system");
    EXPECT_FALSE(message.tool_calls);
    EXPECT_FALSE(message.tool_call_id);
    return message.content;
}

const std::string kBase =
    "You are Quorvel Verarar. Route: /agents, Cluster: devnet, Wallet: None, Signer: locked, Agents: 2, "
    "Sidecars: [], "
    "Pending Payments/Receipts: 1/4";

TEST(SystemMessage, Pieces) {
    EXPECT_EQ(message_for(snapshot_json()), kBase);
    auto with = [](std::initializer_list<std::pair<const char*, json>> members) {
        json s = snapshot_json();
        for (const auto& [key, value] : members) s[key] = value;
        return s;
    };
    EXPECT_EQ(message_for(with({{"walletPubkey", nullptr}})), kBase);
    EXPECT_NE(message_for(with({{"walletPubkey", "Ab\"c"}})).find("Wallet: Some(\"Ab\\\"c\"),"),
              std::string::npos);
    EXPECT_NE(message_for(with({{"sidecarIds", {"a", "b\"q", "t\tn\n\x01"}}}))
                  .find(R"(Sidecars: ["a", "b\"q", "t\tn\n\u{1}"],)"),
              std::string::npos);
    EXPECT_EQ(message_for(
                  with({{"openFiles",
                         {{{"path", "a.ts"}, {"language", "typescript"}, {"lineCount", 10}},
                          {{"path", "b.rs"}, {"language", "rust"}, {"lineCount", 0}, {"cursorLine", 3}}}}})),
              kBase + ". Open files: a.ts (10 lines, typescript), b.rs (0 lines, rust)");
    const std::string exact(120, 's');
    EXPECT_EQ(message_for(with({{"selectedText", exact}})), kBase + ". Selected text: " + exact);
    EXPECT_EQ(message_for(with({{"selectedText", exact + "t"}})),
              kBase + ". Selected text: " + exact + "...");
    EXPECT_EQ(message_for(with({{"selectedText", std::string(119, 's') + "\xC3\xA9"}})),
              kBase + ". Selected text: " + std::string(119, 's') + "...");
    EXPECT_EQ(message_for(with({{"selectedText", "a\nb"}})), kBase + ". Selected text: a\nb");
    EXPECT_EQ(message_for(with({{"selectedText", ""}})), kBase + ". Selected text: ");
    auto error = [](const char* severity) {
        return json{{"file", "f"}, {"line", 1}, {"message", "m"}, {"severity", severity}};
    };
    EXPECT_EQ(message_for(with({{"buildErrors", {error("error"), error("warning"), error("Error")}}})),
              kBase + ". Build errors: 3 total (1 critical)");
}

TEST(SystemMessage, SnapshotReadFailures) {
    for (const char* key :
         {"activeAgentIds", "runtimeStatus", "recentEvents", "currentRoute", "agentCount"}) {
        json s = snapshot_json();
        s.erase(key);
        EXPECT_TRUE(dravik::json::read<AppContextSnapshot>(s).is_error()) << key;
    }
    json negative = snapshot_json();
    negative["agentCount"] = -1;
    EXPECT_TRUE(dravik::json::read<AppContextSnapshot>(negative).is_error());
    json bad_error = snapshot_json();
    bad_error["buildErrors"] = {{{"file", "f"}, {"message", "m"}, {"severity", "error"}}};
    EXPECT_TRUE(dravik::json::read<AppContextSnapshot>(bad_error).is_error());
    json bad_event = snapshot_json();
    bad_event["recentEvents"] = {{{"message", "m"}, {"timestamp", "t"}}};
    EXPECT_TRUE(dravik::json::read<AppContextSnapshot>(bad_event).is_error());
}

TEST(SendMessageInput, DefaultsAndOptionalModel) {
    json input = {
        {"sessionId", "s"}, {"content", "c"}, {"contextSnapshot", snapshot_json()}, {"model", nullptr}};
    auto read = dravik::json::read<SendMessageInput>(input);
    ASSERT_TRUE(read.is_ok()) << read.error();
    EXPECT_TRUE(read.value().enable_tools);
    EXPECT_TRUE(read.value().enable_code);
    EXPECT_FALSE(read.value().model);
    input["enableTools"] = false;
    input["model"] = "m";
    read = dravik::json::read<SendMessageInput>(input);
    EXPECT_FALSE(read.value().enable_tools);
    EXPECT_EQ(read.value().model, "m");
}

}  // namespace
}  // namespace dravik::commands
