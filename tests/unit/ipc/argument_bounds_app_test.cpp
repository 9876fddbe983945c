// Arguments nested too deeply are refused before a command reads them, and argument strings are
// wiped once a command has run.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app_harness.h"
#include "ipc/dispatcher.h"
#include "util/secret_json.h"

namespace dravik {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Nested arrays `levels` deep, parsed from text (building them value by value would recurse).
json nested(std::size_t levels) {
    return json::parse(std::string(levels, '[') + std::string(levels, ']'));
}

std::string dispatch(testing::App& app, const std::string& command, json args) {
    std::promise<std::string> answered;
    auto answer = answered.get_future();
    ipc::Call call{command, std::move(args),
                   [&answered](ipc::Reply reply) { answered.set_value(reply.json); }};
    EXPECT_TRUE(app.dispatcher().dispatch(std::move(call)));
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << command;
    return answer.get();
}

TEST(ArgumentBounds, DeeplyNestedArgumentsAreRefused) {
    testing::TempHome home;
    testing::App app;
    const std::string refused =
        json("invalid args `req` for command `update_config`: nested more than 512 levels deep").dump();
    struct Case {
        std::size_t levels;
        bool refused;
    };
    // 100000 levels overflowed a thread's stack when the arguments were copied.
    for (const Case c : {Case{512, false}, Case{513, true}, Case{100000, true}}) {
        json args = json::object();
        args["other"] = "x";
        args["req"] = nested(c.levels);
        const std::string answer = dispatch(app, "update_config", std::move(args));
        if (c.refused) {
            EXPECT_EQ(answer, refused) << c.levels;
        } else {
            // Read as usual: the reader's own complaint about the value.
            EXPECT_NE(answer, refused);
            EXPECT_NE(answer.find("invalid type: sequence, expected a string"), std::string::npos) << answer;
        }
    }
}

TEST(ArgumentBounds, WipingReachesEveryStringAtAnyDepth) {
    json value =
        json::parse(R"({"passphrase":"hunter2","list":[{"phrase":"abandon ability"},["k", 1, null]]})");
    json deep = nested(100000);
    json* innermost = &deep;
    while (!innermost->empty()) innermost = &innermost->front();
    *innermost = json::array({"secret"});
    value["deep"] = std::move(deep);
    wipe_strings(value);
    EXPECT_EQ(value["passphrase"], "");
    EXPECT_EQ(value["list"][0]["phrase"], "");
    EXPECT_EQ(value["list"][1], json::array({"", 1, nullptr}));
    const json* inner = &value["deep"];
    while (!inner->empty() && inner->front().is_array()) inner = &inner->front();
    EXPECT_EQ(*inner, json::array({""}));
}

}  // namespace
}  // namespace dravik
