// agent_validate: every rule in its order, through the dispatcher with page JSON.

#include <gtest/gtest.h>

#include <regex>

#include "support/app_harness.h"

namespace dravik {
namespace {

using nlohmann::json;

// Checks agent_validate by starting from one definition that passes every rule and changing a
// single part of it per case. The small builders make that definition as page JSON, the fixture
// starts an app in a temporary home for each test, and the calls go through the dispatcher. A
// broken rule comes back as data in a successful answer, with lists of errors and warnings, and
// the table test compares both lists in order. Input of the wrong shape never reaches the rules,
// so the last test expects a failed call instead.
json tier(const std::string& id, const std::string& price = "1000", json rate = 10,
          const std::string& token = "sol") {
    return {{"tierId", id}, {"pricePerCall", price}, {"rateLimit", rate}, {"tokenType", token}};
}

// The category is there because a capability without one is refused before the rules run. The
// rules exercised here look at the id, so it is the one part a case can vary.
json capability(const std::string& id) {
    return {{"id", id}, {"category", "c"}};
}

// This base must give neither errors nor warnings, since every table case expects exactly what its
// own change adds. It leaves out the namespace and the x402 endpoint, so it also shows that both
// may be absent.
json valid_input() {
    return {{"name", "Trading Bot"},
            {"description", "Buys and sells"},
            {"capabilities", json::array({capability("trade:swap")})},
            {"pricing", json::array({tier("basic")})},
            {"runtimeMode", "local"}};
}

class Validate : public ::testing::Test {
protected:
    void SetUp() override { m_app = std::make_unique<testing::App>(); }
    // The app goes first, while its home folder still exists. The member order below gives the
    // same result on destruction, because m_app is declared after m_home.
    void TearDown() override { m_app.reset(); }

    // Broken rules still give an ok answer, so a failed call here means that the input was refused
    // as an argument. That is recorded with the answer's text, and a null value is returned in
    // place of the result.
    json result_of(const json& input) {
        testing::Answer answer = m_app->invoke("agent_validate", {{"input", input}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? answer.value()["data"] : json();
    }

    testing::TempHome m_home;
    std::unique_ptr<testing::App> m_app;
};

// The string constructor that takes a count repeats a single byte, which is not enough for a
// letter of two bytes in UTF-8.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(Validate, AValidDefinitionInAnEnvelope) {
    testing::Answer answer = m_app->invoke("agent_validate", {{"input", valid_input()}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // The ordered form keeps the keys as the reply sent them, so comparing the dumps also checks
    // their order. The request id and the elapsed time differ on each run and are copied from the
    // reply itself, which leaves only their place in the envelope to this comparison.
    const auto reply = answer.ordered();
    EXPECT_EQ(reply.dump(),
              nlohmann::ordered_json(
                  {{"reqId", reply["reqId"]},
                   {"data", {{"valid", true}, {"errors", json::array()}, {"warnings", json::array()}}},
                   {"elapsedMs", reply["elapsedMs"]}})
                  .dump());
    // The shape of a random UUID: the third group starts with the version digit 4, and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(reply["reqId"].get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

// Name lengths are counted in bytes of the untrimmed text: 33 letters of two bytes make 66 and
// break the limit of 64, and " ab " has four and passes the minimum of three. A name of blanks
// alone counts as missing and gets that one error, not the length error as well.
TEST_F(Validate, EachRuleReportsInItsOrder) {
    // Six bytes of scheme and 294 more make 300, above the limit of 256, so this one value breaks
    // the scheme rule and the length rule together.
    const std::string long_endpoint = "ftp://" + std::string(294, 'x');
    // Some errors cut a list short. With 33 capabilities or 11 tiers only the count is reported,
    // although each item is bad too. A blank capability id ends the walk: in "a:b", blank, "word"
    // the last one is never reported, while "word" placed before the blank is.
    const struct {
        const char* name;
        json change;
        // Order is part of the expectation. In "tier checks in order" the first tier gives the
        // minimum price and then the rate limit; the second reports its repeated id before its
        // unreadable price. Prices are unsigned 64-bit numbers: 18446744073709551615 passes, and
        // one more is invalid rather than too large.
        std::vector<std::string> errors;
        // Empty unless a case says otherwise, so a case that lists no warnings also checks that
        // there are none.
        std::vector<std::string> warnings = {};
    } cases[] = {
        {"empty name", {{"name", ""}}, {"Il nome agente è obbligatorio"}},
        {"spaces only", {{"name", " \t "}}, {"Il nome agente è obbligatorio"}},
        {"two letters", {{"name", "ab"}}, {"Il nome deve avere almeno 3 caratteri"}},
        {"two letters in spaces", {{"name", " ab "}}, {}},
        {"65 letters", {{"name", std::string(65, 'a')}}, {"Il nome non può superare 64 caratteri"}},
        {"33 accented letters",
         {{"name", repeat("\xc3\xa8", 33)}},
         {"Il nome non può superare 64 caratteri"}},
        {"underscore",
         {{"name", "my_bot"}},
         {"Il nome può contenere solo lettere, numeri, spazi e trattini"}},
        {"dot", {{"name", "my.bot"}}, {"Il nome può contenere solo lettere, numeri, spazi e trattini"}},
        {"accents, hyphen, digits, tab", {{"name", "Però-bot 2\tù"}}, {}},
        {"other scripts", {{"name", "中文 ٣ Ⅷ ½"}}, {}},
        {"emoji", {{"name", "bot 😀"}}, {"Il nome può contenere solo lettere, numeri, spazi e trattini"}},
        {"long description",
         {{"description", std::string(513, 'd')}},
         {"La descrizione non può superare 512 caratteri"}},
        {"empty description", {{"description", ""}}, {}},
        {"empty namespace", {{"namespace", ""}}, {}},
        {"null namespace", {{"namespace", nullptr}}, {}},
        {"namespace of 40 letters",
         {{"namespace", std::string(40, 'n')}},
         {"Il namespace non può superare 32 caratteri"}},
        {"namespace of 40 with a hyphen",
         {{"namespace", std::string(39, 'n') + "-"}},
         {"Il namespace non può superare 32 caratteri",
          "Il namespace può contenere solo lettere, numeri e underscore"}},
        {"namespace with underscore", {{"namespace", "my_ns"}}, {}},
        {"namespace with space",
         {{"namespace", "my ns"}},
         {"Il namespace può contenere solo lettere, numeri e underscore"}},
        {"no capabilities", {{"capabilities", json::array()}}, {"Almeno una capability è obbligatoria"}},
        {"33 bad capabilities",
         {{"capabilities", json(std::vector<json>(33, capability("bad")))}},
         {"Massimo 32 capabilities per agente"}},
        {"blank id ends the list",
         {{"capabilities", json::array({capability("a:b"), capability("  "), capability("word")})}},
         {"Capability ID non può essere vuoto"}},
        {"word then blank",
         {{"capabilities", json::array({capability("word"), capability("  ")})}},
         {"Capability 'word' deve essere in formato category:action", "Capability ID non può essere vuoto"}},
        {"70 letters without a colon",
         {{"capabilities", json::array({capability(std::string(70, 'c'))})}},
         {"Capability '" + std::string(70, 'c') + "' deve essere in formato category:action",
          "Capability ID '" + std::string(70, 'c') + "' è troppo lungo (max 64)"}},
        {"no pricing", {{"pricing", json::array()}}, {"Almeno un pricing tier è obbligatorio"}},
        {"11 tiers",
         {{"pricing", json(std::vector<json>(11, tier("t", "x")))}},
         {"Massimo 10 pricing tier per agente"}},
        {"three equal tiers",
         {{"pricing", json::array({tier("t"), tier("t"), tier("t")})}},
         {"Tier ID 't' è duplicato", "Tier ID 't' è duplicato"}},
        {"tier ids differ by case", {{"pricing", json::array({tier("t"), tier("T")})}}, {}},
        {"price 999",
         {{"pricing", json::array({tier("t", "999")})}},
         {"Il prezzo minimo è 1000 lamports per chiamata"}},
        {"price +1000", {{"pricing", json::array({tier("t", "+1000")})}}, {}},
        {"largest price", {{"pricing", json::array({tier("t", "18446744073709551615")})}}, {}},
        {"one more",
         {{"pricing", json::array({tier("t", "18446744073709551616")})}},
         {"Prezzo non valido: '18446744073709551616'"}},
        {"decimal price", {{"pricing", json::array({tier("t", "1000.0")})}}, {"Prezzo non valido: '1000.0'"}},
        {"leading space", {{"pricing", json::array({tier("t", " 1000")})}}, {"Prezzo non valido: ' 1000'"}},
        {"negative", {{"pricing", json::array({tier("t", "-5")})}}, {"Prezzo non valido: '-5'"}},
        {"lone plus", {{"pricing", json::array({tier("t", "+")})}}, {"Prezzo non valido: '+'"}},
        {"empty price", {{"pricing", json::array({tier("t", "")})}}, {"Prezzo non valido: ''"}},
        {"rate limit 0",
         {{"pricing", json::array({tier("t", "1000", 0)})}},
         {"Il rate limit deve essere maggiore di 0"}},
        {"token in capitals",
         {{"pricing", json::array({tier("a", "1000", 1, "SOL"), tier("b", "1000", 1, "USDC")})}},
         {},
         {"Token type 'SOL' potrebbe non essere supportato",
          "Token type 'USDC' potrebbe non essere supportato"}},
        {"tier checks in order",
         {{"pricing", json::array({tier("t", "5", 0, "eth"), tier("t", "x", 1)})}},
         {"Il prezzo minimo è 1000 lamports per chiamata", "Il rate limit deve essere maggiore di 0",
          "Tier ID 't' è duplicato", "Prezzo non valido: 'x'"},
         {"Token type 'eth' potrebbe non essere supportato"}},
        {"null endpoint", {{"x402Endpoint", nullptr}}, {}},
        {"https endpoint", {{"x402Endpoint", "https://a.example/x"}}, {}},
        {"empty endpoint", {{"x402Endpoint", ""}}, {"L'endpoint x402 deve iniziare con http:// o https://"}},
        {"capital scheme",
         {{"x402Endpoint", "HTTPS://a"}},
         {"L'endpoint x402 deve iniziare con http:// o https://"}},
        {"300 bytes of ftp",
         {{"x402Endpoint", long_endpoint}},
         {"L'endpoint x402 deve iniziare con http:// o https://",
          "L'endpoint x402 non può superare 256 caratteri"}},
        {"runtime with a capital",
         {{"runtimeMode", "Local"}},
         {"Il runtime mode deve essere 'local' o 'cloud'"}},
        {"empty runtime", {{"runtimeMode", ""}}, {"Il runtime mode deve essere 'local' o 'cloud'"}},
        {"cloud", {{"runtimeMode", "cloud"}}, {}},
        {"rules in order",
         {{"name", "x"},
          {"description", std::string(600, 'd')},
          {"runtimeMode", "edge"},
          {"capabilities", json::array()}},
         {"Il nome deve avere almeno 3 caratteri", "La descrizione non può superare 512 caratteri",
          "Almeno una capability è obbligatoria", "Il runtime mode deve essere 'local' o 'cloud'"}},
    };
    for (const auto& c : cases) {
        json input = valid_input();
        // The merge is shallow: a "pricing" or "capabilities" in the change replaces the whole
        // array. A null is stored as null and does not remove the key, which is how the null
        // namespace and null endpoint cases reach the reader.
        input.update(c.change);
        const json result = result_of(input);
        EXPECT_EQ(result["errors"], json(c.errors)) << c.name;
        EXPECT_EQ(result["warnings"], json(c.warnings)) << c.name;
        // Validity depends on errors alone: the tiers with "SOL" and "USDC" give two warnings and
        // the definition is still valid.
        EXPECT_EQ(result["valid"], c.errors.empty()) << c.name;
    }
}

TEST_F(Validate, TheArrayFormAndUnknownKeysAreAccepted) {
    // Fields are taken by position here, with nulls holding the places of optional ones. The
    // capability and the tier inside are arrays as well, so the form has to work at each level.
    const json as_array =
        json::array({"Bot one", "", nullptr, json::array({json::array({"a:b", "c", nullptr, nullptr})}),
                     json::array({json::array({"t", "1000", 1, "sol", nullptr})}), nullptr, "cloud"});
    EXPECT_EQ(result_of(as_array)["valid"], true);
    json extra = valid_input();
    extra["unknown"] = 1;
    EXPECT_EQ(result_of(extra)["valid"], true);
}

TEST_F(Validate, InputTheReaderRefusesIsAnArgumentError) {
    // These inputs fail on a missing key, a wrong type or a number out of range. Each lambda runs
    // on the spot and edits its own copy of the valid input, so no case sees the change of
    // another.
    const struct {
        const char* name;
        json input;
    } cases[] = {
        {"missing name",
         [] {
             json i = valid_input();
             i.erase("name");
             return i;
         }()},
        {"number description",
         [] {
             json i = valid_input();
             i["description"] = 5;
             return i;
         }()},
        {"negative rate limit",
         [] {
             json i = valid_input();
             i["pricing"][0]["rateLimit"] = -1;
             return i;
         }()},
        {"rate limit beyond 32 bits",
         [] {
             json i = valid_input();
             // This is 2^32, one more than an unsigned 32-bit number can hold. A limit of 0 does
             // fit, which is why it reaches the rules and gets a validation error in the table
             // above.
             i["pricing"][0]["rateLimit"] = 4294967296;
             return i;
         }()},
        {"capability without category",
         [] {
             json i = valid_input();
             i["capabilities"][0].erase("category");
             return i;
         }()},
    };
    for (const auto& c : cases) {
        // Invoked directly, because result_of would record the expected refusal as a failure.
        testing::Answer answer = m_app->invoke("agent_validate", {{"input", c.input}});
        EXPECT_FALSE(answer.ok) << c.name;
        // Only the argument's and the command's names are required in the message, so the reader's
        // wording for each kind of mistake may change.
        EXPECT_NE(answer.text.find("input"), std::string::npos) << c.name << ": " << answer.text;
        EXPECT_NE(answer.text.find("agent_validate"), std::string::npos) << c.name << ": " << answer.text;
    }
}

}  // namespace
}  // namespace dravik
