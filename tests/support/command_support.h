#pragma once
// Helpers for the command tests that go through the dispatcher: the envelope check, JSON of
// requests, the exact error objects.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app_harness.h"
#include "config/config.h"
#include "signer_support.h"

namespace dravik::test {

using Json = nlohmann::json;
using testing::App;
using testing::TempHome;

// The argument object of a command that reads its record under "input" or "request".
inline Json input(Json record) {
    return Json{{"input", std::move(record)}};
}
inline Json request(Json record) {
    return Json{{"request", std::move(record)}};
}

// A command test: a fresh HOME, the application over it, and the log lines of the test alone.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance()->clear(); }
    DravikConfig config() { return m_app->state().config_manager->read()->config(); }

    TempHome m_home;  // first: the application reads HOME as it starts
    std::unique_ptr<App> m_app = std::make_unique<App>();
};

// The envelope's "data" as compact text, after checking the envelope itself: its three keys in
// order, a version-4 request id and whole milliseconds.
inline std::string data_of(const dravik::testing::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.text;
    if (!answer.ok) return {};
    auto value = answer.ordered();
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"reqId", "data", "elapsedMs"}));
    EXPECT_TRUE(
        std::regex_match(value["reqId"].get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(value["elapsedMs"].is_number_unsigned());
    return value["data"].dump();
}

inline Json data_json(const dravik::testing::Answer& answer) {
    auto text = data_of(answer);
    return text.empty() ? Json() : Json::parse(text);
}

// The error object as the page receives it (keys in byte order).
inline std::string error_text(const std::string& code, const std::string& message) {
    struct Kind {
        const char* code;
        const char* user_message;
        bool recoverable;
    };
    static const Kind kinds[] = {
        {"E_VALIDATION", "errors.validation", true},    {"E_RPC", "errors.rpc.generic", true},
        {"E_SIGNER", "errors.signer.noKeypair", false}, {"E_NOT_FOUND", "errors.notFound", true},
        {"E_INTERNAL", "errors.internal", false},       {"E_CONFIG", "errors.config", true}};
    for (const auto& kind : kinds)
        if (code == kind.code)
            return Json{{"code", kind.code},
                        {"message", message},
                        {"recoverable", kind.recoverable},
                        {"userMessage", kind.user_message}}
                .dump();
    ADD_FAILURE() << "unknown code " << code;
    return {};
}

inline std::string signer_error(const std::string& message) {
    return error_text("E_SIGNER", message);
}

// The message of a failed answer.
inline std::string message_of(const dravik::testing::Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.text;
    auto value = answer.value();
    return value.is_object() ? value.value("message", std::string()) : value.dump();
}

}  // namespace dravik::test
