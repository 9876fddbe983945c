/*
 * Runs the record reader, the record writers and the TypeScript generator over small structs
 * defined here and over one real descriptor. A struct takes part by giving a record_name and a
 * fields() tuple that ties each JSON key to a member; reading, writing and type generation work
 * from that same list. Reading takes two steps, text to a value and then value to a record, and
 * each step reports failure as a result holding an error, so the tests check the exact message as
 * well as the outcome.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "json/typescript.h"
#include "registry/agent.h"

namespace dravik::json {
namespace {

struct Inner {
    std::string name;
    static constexpr std::string_view record_name = "Inner";
    static constexpr auto fields() { return std::tuple{field("name", &Inner::name)}; }
};

// Each member takes a different path through the reader: a string, a range-checked integer, an
// optional, a sequence and a nested record. Only flag may be absent from an object.
struct Sample {
    std::string text;
    std::uint32_t count = 0;
    std::optional<bool> flag;
    std::vector<std::string> tags;
    Inner inner;
    static constexpr std::string_view record_name = "Sample";
    // The order here is part of the behaviour. to_text writes members in this order, and a record
    // given as a JSON array is read by it, so ["a", 1, null, [], ["n"]] fills text, count, flag,
    // tags and inner in turn.
    static constexpr auto fields() {
        return std::tuple{field("text", &Sample::text), field("count", &Sample::count),
                          field("flag", &Sample::flag), field("tags", &Sample::tags),
                          field("inner", &Sample::inner)};
    }
};

struct ReadCase {
    const char* input;
    const char* error;  // nullptr: reads
};

// The expected texts are compared whole, so a changed backtick, quote or type name fails here.
// Unknown keys such as extra are skipped, while an array must have the exact length: 2 and 6 items
// are both refused for the 5 fields.
TEST(RecordReader, MessagesMatchTheReaderTexts) {
    const ReadCase cases[] = {
        {R"({"text":"a","count":1,"tags":[],"inner":{"name":"n"}})", nullptr},
        {R"({"text":"a","count":1,"flag":null,"tags":[],"inner":{"name":"n"},"extra":5})", nullptr},
        {R"({"count":1,"tags":[],"inner":{"name":"n"}})", "missing field `text`"},
        {R"({"text":42,"count":1,"tags":[],"inner":{"name":"n"}})",
         "invalid type: integer `42`, expected a string"},
        {R"({"text":"a","count":-1,"tags":[],"inner":{"name":"n"}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"text":"a","count":4294967296,"tags":[],"inner":{"name":"n"}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"text":"a","count":1.5,"tags":[],"inner":{"name":"n"}})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"text":"a","count":1,"flag":"yes","tags":[],"inner":{"name":"n"}})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"text":"a","count":1,"tags":"x","inner":{"name":"n"}})",
         "invalid type: string \"x\", expected a sequence"},
        {R"({"text":"a","count":1,"tags":[],"inner":[]})",
         "invalid length 0, expected struct Inner with 1 element"},
        {R"({"text":null,"count":1,"tags":[],"inner":{"name":"n"}})",
         "invalid type: null, expected a string"},
        {R"("plain")", "invalid type: string \"plain\", expected struct Sample"},
        {R"(7)", "invalid type: integer `7`, expected struct Sample"},
        {R"(["a", 1, null, [], ["n"]])", nullptr},
        {R"(["a", 1])", "invalid length 2, expected struct Sample with 5 elements"},
        {R"(["a", 1, null, [], ["n"], 9])", "invalid length 6, expected fewer elements in array"},
        // The first bad member in key order is reported before any missing one.
        {R"({"count":true})", "invalid type: boolean `true`, expected u32"},
    };
    for (const auto& c : cases) {
        auto result = read<Sample>(Value::parse(c.input));
        if (c.error == nullptr) {
            EXPECT_TRUE(result.is_ok()) << c.input << " -> " << (result.is_ok() ? "" : result.error());
        } else {
            // This must be an ASSERT: the next line asks for the error, which exists only when
            // reading failed.
            ASSERT_TRUE(result.is_error()) << c.input;
            EXPECT_EQ(result.error(), c.error) << c.input;
        }
    }
}

TEST(RecordReader, DuplicateFieldFromText) {
    // The parse itself succeeds with the repeated key, so parse_text has to keep both entries. The
    // duplicate is reported only when a record that knows the key is read from the value.
    auto value = parse_text(R"({"name":"a","name":"b"})");
    ASSERT_TRUE(value.is_ok());
    auto result = read<Inner>(value.value());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error(), "duplicate field `name`");
    // A repeated key the record does not know is of no concern.
    auto other = parse_text(R"({"name":"a","x":1,"x":2})");
    EXPECT_TRUE(read<Inner>(other.value()).is_ok());
}

// The inputs cover numbers beyond the range of a double, an object cut off after its colon, a
// string with a byte that is not UTF-8, and empty text. Each has to come back as an error value,
// since an exception would end the test.
TEST(RecordReader, TextThatIsNotJsonIsAnErrorValue) {
    // A number too large for a double once made the parser throw past its caller.
    for (const char* text : {"900e00000397015935", "[1e999999]", "{\"a\":", "\"\xff\"", ""})
        EXPECT_TRUE(parse_text(text).is_error()) << text;
}

TEST(RecordWriter, DeclaredOrderSortedAndPretty) {
    Sample s{"t", 3, std::nullopt, {"a", "b"}, Inner{"n"}};
    EXPECT_EQ(to_text(s), R"({"text":"t","count":3,"flag":null,"tags":["a","b"],"inner":{"name":"n"}})");
    // The sorted form orders keys by name at the top level, so count comes first and text last,
    // whatever the order in fields().
    EXPECT_EQ(to_sorted(s).dump(),
              R"({"count":3,"flag":null,"inner":{"name":"n"},"tags":["a","b"],"text":"t"})");
    // The descriptor shows three things about pretty output: non-ASCII text is written as it is
    // and not escaped, an empty list stays on one line as [], and keys such as createdAt come from
    // the field list.
    registry::AgentDescriptorDto agent{"P", "O", "nàme", "d", {}, "Created", "c", "u"};
    EXPECT_EQ(
        to_pretty(agent),
        "{\n  \"pubkey\": \"P\",\n  \"owner\": \"O\",\n  \"name\": \"nàme\",\n  \"description\": \"d\",\n"
        "  \"protocols\": [],\n  \"state\": \"Created\",\n  \"createdAt\": \"c\",\n  \"updatedAt\": "
        "\"u\"\n}");
}

// target and note have the same C++ type and differ only in field_if_set against field, so any
// difference in the output comes from that choice alone.
struct Sparse {
    std::string kind;
    std::optional<std::string> target;
    std::optional<std::string> note;
    static constexpr std::string_view record_name = "Sparse";
    static constexpr auto fields() {
        return std::tuple{field("kind", &Sparse::kind), field_if_set("target", &Sparse::target),
                          field("note", &Sparse::note)};
    }
};

// A member only some values carry is left out, not written null; it reads like any optional one,
// and the pages' type says it may be absent but never null.
TEST(RecordWriter, AMemberWrittenOnlyWhenSet) {
    // Both optionals are empty here, yet only note appears, as null. With both set, the next case
    // writes them alike.
    EXPECT_EQ(to_text(Sparse{"a", std::nullopt, std::nullopt}), R"({"kind":"a","note":null})");
    EXPECT_EQ(to_text(Sparse{"a", "t", "n"}), R"({"kind":"a","target":"t","note":"n"})");
    EXPECT_EQ(to_sorted(Sparse{"a", std::nullopt, std::nullopt}).dump(), R"({"kind":"a","note":null})");
    // An absent key and an explicit null both read as an empty optional, so the reader accepts
    // more than the writer produces for target.
    for (const char* text : {R"({"kind":"a"})", R"({"kind":"a","target":null})"}) {
        auto read = json::read<Sparse>(Value::parse(text));
        ASSERT_TRUE(read.is_ok()) << text;
        EXPECT_FALSE(read.value().target) << text;
    }
    TypeScript types;
    // type_of has to run first: it records the interface that interfaces() then returns under the
    // record's name.
    types.type_of<Sparse>();
    EXPECT_EQ(types.interfaces().at("Sparse"),
              "export interface Sparse {\n  kind: string;\n  target?: string;\n  note?: string | null;\n}");
}

}  // namespace
}  // namespace dravik::json
