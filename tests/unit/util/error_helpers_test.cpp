// The small helpers every module leans on: passing errors up, ending on an impossible failure,
// writing JSON text that cannot throw, and whole console lines.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/console.h"
#include "util/json_text.h"
#include "util/result.h"

namespace dravik {
namespace {

Result<int> parsed_number(std::string_view text, int& calls) {
    ++calls;
    if (text.empty()) return fail(std::string("empty"));
    return static_cast<int>(text.size());
}

Result<std::string> doubled(std::string_view text, int& calls) {
    const int number = DRAVIK_TRY(parsed_number(text, calls));
    return std::to_string(number * 2);
}

TEST(ErrorHelpers, TryPassesTheErrorUpAndEvaluatesOnce) {
    int calls = 0;
    auto good = doubled("abc", calls);
    ASSERT_TRUE(good.is_ok());
    EXPECT_EQ(good.value(), "6");
    EXPECT_EQ(calls, 1);

    auto bad = doubled("", calls);
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error(), "empty");
    EXPECT_EQ(calls, 2);
}

Status<std::string> failing_status() {
    return fail(std::string("cannot happen"));
}

TEST(ErrorHelpersDeathTest, MustEndsTheProcessWithThePlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(MUST(failing_status()),
                 "error_helpers_test.cpp:[0-9]+: MUST\\(failing_status\\(\\)\\) failed");
}

TEST(ErrorHelpers, MustYieldsTheValue) {
    int calls = 0;
    EXPECT_EQ(MUST(parsed_number("four", calls)), 4);
    EXPECT_EQ(calls, 1);
}

// U+FFFD in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(JsonText, InvalidUtf8IsReplacedInKeysAndValues) {
    nlohmann::json sorted;
    sorted["b\xff"] = "v\xc3";  // a stray byte and a cut-off sequence
    sorted["a"] = "ok ✅";
    nlohmann::ordered_json ordered;
    ordered["b\xff"] = "v\xc3";
    ordered["a"] = "ok ✅";

    // Valid text stays as it is (no \u escapes); only the bad bytes change.
    const std::string bad_member = "\"b" + kReplacement + "\":\"v" + kReplacement + "\"";
    std::string text;
    ASSERT_NO_THROW(text = json_text(sorted));
    EXPECT_EQ(text, "{\"a\":\"ok ✅\"," + bad_member + "}");
    ASSERT_NO_THROW(text = json_text(ordered));
    EXPECT_EQ(text, "{" + bad_member + ",\"a\":\"ok ✅\"}");
    ASSERT_NO_THROW(text = json_text(ordered, 2));
    EXPECT_EQ(text, "{\n  \"b" + kReplacement + "\": \"v" + kReplacement + "\",\n  \"a\": \"ok ✅\"\n}");
}

TEST(Console, LinesOfConcurrentWritersStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    // Long enough that a line written in pieces would show it.
    const std::string body(300, 'x');
    testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i)
                    console::err_line("[writer " + std::to_string(t) + "] " + body);
            });
    }
    const std::string captured = testing::internal::GetCapturedStderr();

    std::map<std::string, int> counts;
    std::istringstream lines(captured);
    for (std::string line; std::getline(lines, line);)
        if (line.find("[writer ") != std::string::npos) ++counts[line];
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(kThreads)) << "a line was split or merged";
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(counts["[writer " + std::to_string(t) + "] " + body], kLines);
}

}  // namespace
}  // namespace dravik
