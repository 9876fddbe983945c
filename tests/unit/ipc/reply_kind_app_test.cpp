/*
 * Checks how a command row turns a plain C++ function into a reply: arguments are read by key, a
 * success is wrapped in an envelope or left bare according to the row's kind, and a failure goes
 * out unwrapped. The functions and records defined here serve as sample commands and data, and
 * run_row() runs a row directly, with no lookup by name. The other tests check that writing an
 * envelope empties the strings of its source data, and that the same records and rows describe
 * themselves as TypeScript types.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "app_harness.h"
#include "ipc/command.h"
#include "json/typescript.h"
#include "state/app_state.h"

namespace dravik {
namespace {

using ipc::ReplyKind;

// How long the sample command sleeps, and so the least elapsedMs its envelope may report.
constexpr auto kWork = std::chrono::milliseconds(40);

// The text "fail" selects the error path and other text comes back unchanged, so one function
// serves both the success and the failure checks.
Result<std::string, DravikError> slow_echo(std::string text) {
    std::this_thread::sleep_for(kWork);
    if (text == "fail") return fail(DravikError::validation("no"));
    return text;
}

void nothing(AppState&) {}

// Fails with a plain string instead of a DravikError, so its reply is a JSON string and not an
// object with a code.
Result<std::string, std::string> text_failure(AppState&) {
    return fail(std::string("plain"));
}

ipc::Reply run_row(const ipc::CommandRow& row, testing::App& app,
                   nlohmann::json args = nlohmann::json::object()) {
    ipc::Reply reply;
    // The callback writes into a local by reference, so the row has to reply before run() returns.
    // A row that answered later would write to a variable that no longer exists.
    ipc::Call call{std::string(row.name), std::move(args), [&](ipc::Reply r) { reply = std::move(r); }};
    row.run(call, app.dispatcher());
    return reply;
}

TEST(ReplyKind, TheRunnerWrapsEnvelopeRowsAndLeavesBareRows) {
    testing::TempHome home;
    testing::App app;
    const std::regex envelope(
        R"(^\{"reqId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","data":(.*),"elapsedMs":([0-9]+)\}$)");

    auto wrapped =
        run_row(ipc::task<&slow_echo, ReplyKind::Envelope>("slow_echo", {"text"}), app, {{"text", "x"}});
    std::smatch parts;
    ASSERT_TRUE(wrapped.ok);
    ASSERT_TRUE(std::regex_match(wrapped.json, parts, envelope)) << wrapped.json;
    // The first group is the raw JSON of the data, quotes included; the second is the elapsed
    // time.
    EXPECT_EQ(parts[1], R"("x")");
    // Measured around the command's own work.
    EXPECT_GE(std::stoull(parts[2]), static_cast<unsigned long long>(kWork.count()));

    auto bare = run_row(ipc::task<&slow_echo>("slow_echo", {"text"}), app, {{"text", "x"}});
    EXPECT_TRUE(bare.ok);
    EXPECT_EQ(bare.json, R"("x")");

    auto null_data = run_row(ipc::call<&nothing, ReplyKind::Envelope>("nothing_row"), app);
    ASSERT_TRUE(std::regex_match(null_data.json, parts, envelope)) << null_data.json;
    EXPECT_EQ(parts[1], "null");
    EXPECT_EQ(run_row(ipc::call<&nothing>("nothing_row"), app).json, "null");

    // Failures are never wrapped, whatever the row's kind.
    for (auto kind_row : {ipc::task<&slow_echo, ReplyKind::Envelope>("slow_echo", {"text"}),
                          ipc::task<&slow_echo>("slow_echo", {"text"})}) {
        auto failed = run_row(kind_row, app, {{"text", "fail"}});
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(nlohmann::json::parse(failed.json)["code"], "E_VALIDATION");
        auto bad_args = run_row(kind_row, app, {{"text", 1}});
        EXPECT_FALSE(bad_args.ok);
        // Searching backwards from position 0 tests for a prefix. The pattern starts with a quote
        // because the whole failure is one JSON string.
        EXPECT_EQ(bad_args.json.rfind(R"("invalid args `text` for command `slow_echo`)", 0), 0u)
            << bad_args.json;
    }
    auto plain = run_row(ipc::call<&text_failure, ReplyKind::Envelope>("text_failure"), app);
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.json, R"("plain")");
}

// Has a string in each kind of place the wipe must reach: a plain member, an optional, a list, the
// values of a map and free-form JSON.
struct Secretive {
    std::string key;
    std::optional<std::string> phrase;
    std::vector<std::string> words;
    std::map<std::string, std::string> named;
    nlohmann::ordered_json extra;
    static constexpr std::string_view record_name = "Secretive";
    static constexpr auto fields() {
        return std::tuple{json::field("key", &Secretive::key), json::field("phrase", &Secretive::phrase),
                          json::field("words", &Secretive::words), json::field("named", &Secretive::named),
                          json::field("extra", &Secretive::extra)};
    }
};

TEST(ReplyKind, EnvelopeTextWipesEveryStringOfTheData) {
    // Forty characters exceed the usual small-string buffer, so these strings hold memory of their
    // own. A different letter for each tells them apart in the text.
    Secretive data{std::string(40, 'k'),
                   std::string(40, 'p'),
                   {std::string(40, 'w')},
                   {{"n", std::string(40, 'v')}},
                   nlohmann::ordered_json{{"e", std::string(40, 'e')}}};
    const auto text = envelope_text(Envelope::start(), data);
    // The value is in the text although the source is now empty: the data was written out first
    // and wiped afterwards.
    EXPECT_NE(text.find(std::string(40, 'p')), std::string::npos);
    EXPECT_TRUE(data.key.empty());
    EXPECT_TRUE(data.phrase->empty());
    EXPECT_TRUE(data.words[0].empty());
    EXPECT_TRUE(data.named["n"].empty());
    // The key stays and only its value becomes an empty string.
    EXPECT_EQ(data.extra["e"], "");
}

struct Inner {
    std::uint32_t count = 0;
    static constexpr std::string_view record_name = "Inner";
    static constexpr auto fields() { return std::tuple{json::field("count", &Inner::count)}; }
};
struct Outer {
    std::string name;
    std::optional<Inner> inner;
    // Optional elements inside a list turn into (string | null)[], not into a member that may be
    // left out, as inner does.
    std::vector<std::optional<std::string>> labels;
    bool flag = false;
    static bool no() { return false; }
    static constexpr std::string_view record_name = "Outer";
    static constexpr auto fields() {
        // field_or names a function that supplies the value when flag is absent. That is why the
        // interface shows it as flag? without allowing null.
        return std::tuple{json::field("name", &Outer::name), json::field("inner", &Outer::inner),
                          json::field("labels", &Outer::labels),
                          json::field_or("flag", &Outer::flag, &Outer::no)};
    }
};
namespace other {
// Shares its record name with the Inner above but has another field, which sets up the clash
// tested below.
struct Inner {
    std::string text;
    static constexpr std::string_view record_name = "Inner";
    static constexpr auto fields() { return std::tuple{json::field("text", &Inner::text)}; }
};
}  // namespace other

TEST(TypeScriptTypes, RecordsBecomeInterfacesThatLetAbsentMembersBeLeftOut) {
    json::TypeScript types;
    // Asking for the list is enough to register Outer and, through its member, Inner.
    EXPECT_EQ(types.type_of<std::vector<Outer>>(), "Outer[]");
    EXPECT_EQ(
        types.interfaces().at("Outer"),
        "export interface Outer {\n  name: string;\n  inner?: Inner | null;\n  labels: (string | null)[];\n"
        "  flag?: boolean;\n}");
    EXPECT_EQ(types.interfaces().at("Inner"), "export interface Inner {\n  count: number;\n}");
    EXPECT_TRUE(types.error().empty());
    // Two different records under one name would give the pages one type for both.
    types.type_of<other::Inner>();
    // The clash is kept as an error text to be asked for afterwards; type_of() itself still
    // returns.
    EXPECT_EQ(types.error(), "two records are named Inner");
}

TEST(TypeScriptTypes, ARowShowsItsKeysItsReplyAndItsKind) {
    auto row = ipc::task<&slow_echo, ReplyKind::Envelope>("slow_echo", {"text"});
    json::TypeScript types;
    // Describes the row from its types and its key names alone, with no call and no arguments.
    auto shape = row.shape(types);
    ASSERT_EQ(shape.args.size(), 1u);
    EXPECT_EQ(shape.args[0], (std::pair<std::string, std::string>{"text", "string"}));
    EXPECT_EQ(shape.reply, "string");
    EXPECT_EQ(row.reply, ReplyKind::Envelope);
    EXPECT_EQ(ipc::call<&nothing>("nothing_row").shape(types).reply, "null");
    // Without a second template argument a row is Bare, so an envelope has to be asked for.
    EXPECT_EQ(ipc::call<&nothing>("nothing_row").reply, ReplyKind::Bare);
}

}  // namespace
}  // namespace dravik
