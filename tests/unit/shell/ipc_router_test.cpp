/*
 * Sends JSON messages through an IpcRouter and checks the replies, the log line and the wiping of
 * received text. A message carries a token, a command name and arguments; the router weighs the
 * token, the document's address and the ACL before a command runs. Plain names go to the invoke
 * handler, while names starting with "plugin:" need a grant and a registered plugin command. The
 * tests share one fixture, whose handler records the arguments it was given, and they collect
 * replies in a vector so that a missing or second reply shows up.
 */
#include "shell/ipc_router.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <optional>
#include <stdexcept>

#include "ipc/dispatcher.h"
#include "shell/acl.h"
#include "util/log.h"

namespace dravik::shell {
namespace {

constexpr const char* kToken = "0123456789abcdef";
constexpr const char* kPage = "dravik://localhost/dashboard";

class Router : public ::testing::Test {
protected:
    Router()
        : authority(acl::plugin_manifests(),
                    acl::resolve(acl::plugin_manifests(), {acl::main_capability()}).value()),
          router(authority, kToken) {
        // A stand-in for the application's dispatcher: knows "get_config" and echoes its args.
        router.set_invoke_handler([this](ipc::Call&& call) {
            // Returning false without resolving tells the router that the name is unknown, and the
            // router then answers "not found" itself.
            if (call.command != "get_config") return false;
            // Kept before the reply is sent, so a test can read the arguments as soon as the send
            // returns.
            seen_args = call.args;
            call.resolve(ipc::Reply::success(R"({"cluster":"devnet"})"));
            return true;
        });
        // Registered under a name the main capability grants. Its fixed answer "7" lets later
        // tests tell this handler from a rival one.
        router.add_plugin_command("plugin:event|listen", [](const nlohmann::json&, ipc::Resolver respond) {
            respond(ipc::Reply::success("7"));
        });
    }

    // The callback writes to a local vector, so this works only for commands that answer before
    // handle returns, as those registered here do.
    std::vector<ipc::Reply> send(const nlohmann::json& message, std::string_view uri = kPage) {
        std::vector<ipc::Reply> replies;
        router.handle(message.dump(), MessageSource{uri},
                      [&](ipc::Reply r) { replies.push_back(std::move(r)); });
        return replies;
    }
    // Passes the text on as it is, for input that is not valid JSON or not an object; send would
    // serialise it first.
    std::vector<ipc::Reply> send_text(std::string_view text) {
        std::vector<ipc::Reply> replies;
        router.handle(text, MessageSource{kPage}, [&](ipc::Reply r) { replies.push_back(std::move(r)); });
        return replies;
    }

    // Must stay declared before the router: members are built in declaration order, and the
    // router's constructor is given this object.
    acl::Authority authority;
    IpcRouter router;
    // Empty until the invoke handler accepts a call, which sets "never reached" apart from
    // "reached with no arguments".
    std::optional<nlohmann::json> seen_args;
};

nlohmann::json call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    return {{"t", kToken}, {"c", std::move(command)}, {"a", std::move(args)}};
}

// Refusals are encoded as a JSON string, so the quotes and escapes have to be parsed away before
// comparing. A reply holding an object makes get throw, which fails the test.
std::string text_of(const ipc::Reply& reply) {
    return nlohmann::json::parse(reply.json).get<std::string>();
}

TEST_F(Router, ApplicationCommandsReachTheDispatcher) {
    auto replies = send(call("get_config", {{"x", 1}}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].json, R"({"cluster":"devnet"})");
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(*seen_args, (nlohmann::json{{"x", 1}}));
}

// Handlers can therefore rely on getting an object, whether the page leaves "a" out or sends null.
TEST_F(Router, AbsentOrNullArgsBecomeAnEmptyObject) {
    send({{"t", kToken}, {"c", "get_config"}});
    EXPECT_EQ(*seen_args, nlohmann::json::object());
    send({{"t", kToken}, {"c", "get_config"}, {"a", nullptr}});
    EXPECT_EQ(*seen_args, nlohmann::json::object());
}

struct RefusalCase {
    const char* name;
    nlohmann::json message;
    const char* uri;
    const char* text;
};

// Joins the fixture with the parameter interface, so each refusal runs against a newly built
// router.
class Refusal : public Router, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, AnswersOnceWithTheText) {
    auto replies = send(GetParam().message, GetParam().uri);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(text_of(replies[0]), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Refusal,
    ::testing::Values(
        RefusalCase{"unknown_command", call("x"), kPage, "Command x not found"},
        RefusalCase{"case_differs", call("Get_config"), kPage, "Command Get_config not found"},
        RefusalCase{"trailing_blank", call("get_config "), kPage, "Command get_config  not found"},
        RefusalCase{"plugin_not_granted", call("plugin:window|set_size"), kPage,
                    "Command plugin:window|set_size not allowed by ACL"},
        RefusalCase{"plugin_granted_not_built", call("plugin:menu|new"), kPage,
                    "Command plugin:menu|new not found"},
        RefusalCase{"unknown_plugin", call("plugin:nothing|x"), kPage,
                    "Command plugin:nothing|x not allowed by ACL"},
        RefusalCase{"wrong_token",
                    {{"t", "forged"}, {"c", "get_config"}},
                    kPage,
                    "Command get_config not allowed by ACL"},
        RefusalCase{"no_token",
                    {{"c", "plugin:event|listen"}},
                    kPage,
                    "Command plugin:event|listen not allowed by ACL"},
        RefusalCase{"remote_document", call("get_config"), "https://example.com/",
                    "Command get_config not allowed by ACL"},
        RefusalCase{"other_scheme_host", call("get_config"), "dravik://evil/x",
                    "Command get_config not allowed by ACL"},
        RefusalCase{"origin_prefix_trick", call("get_config"), "dravik://localhost.evil/",
                    "Command get_config not allowed by ACL"},
        RefusalCase{"blank_document", call("plugin:event|listen"), "about:blank",
                    "Command plugin:event|listen not allowed by ACL"},
        RefusalCase{"args_not_object", call("get_config", nlohmann::json::array({1})), kPage,
                    "invalid args for command `get_config`: expected an object"},
        RefusalCase{"no_command", {{"t", kToken}}, kPage, "invalid IPC message"},
        RefusalCase{"command_not_text", {{"t", kToken}, {"c", 5}}, kPage, "invalid IPC message"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Router, GrantedPluginCommandsRun) {
    auto replies = send(call("plugin:event|listen", {{"event", "e"}, {"handler", 1}}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].json, "7");
}

// The first registration wins: the second returns false and the reply is still "7", not "8".
TEST_F(Router, ASecondPluginCommandUnderOneNameIsRefused) {
    EXPECT_FALSE(router.add_plugin_command(
        "plugin:event|listen",
        [](const nlohmann::json&, ipc::Resolver respond) { respond(ipc::Reply::success("8")); }));
    auto replies = send(call("plugin:event|listen", {{"event", "e"}, {"handler", 1}}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].json, "7");
}

// An exception must not leave the page without a reply, nor add a second reply to one already
// given.
TEST_F(Router, APluginCommandThatThrowsAnswersTheInternalErrorOnce) {
    struct Case {
        const char* name;
        bool answers_first;
    };
    for (const Case c : {Case{"throws", false}, Case{"answers_then_throws", true}}) {
        // A router of its own is needed, since the fixture's router already has this name and
        // would refuse the throwing handler.
        IpcRouter throwing(authority, kToken);
        ASSERT_TRUE(throwing.add_plugin_command("plugin:event|listen",
                                                [c](const nlohmann::json&, ipc::Resolver respond) {
                                                    if (c.answers_first) respond(ipc::Reply::success("7"));
                                                    throw std::runtime_error("boom");
                                                }));
        std::vector<ipc::Reply> replies;
        throwing.handle(call("plugin:event|listen", {{"event", "e"}, {"handler", 1}}).dump(),
                        MessageSource{kPage}, [&](ipc::Reply r) { replies.push_back(std::move(r)); });
        // Stops here on a wrong count, because the lines below index the first reply.
        ASSERT_EQ(replies.size(), 1u) << c.name;
        if (c.answers_first) {
            EXPECT_TRUE(replies[0].ok);
            EXPECT_EQ(replies[0].json, "7");
        } else {
            EXPECT_FALSE(replies[0].ok);
            // The exception's text becomes the message field. This reply is an object, so it is
            // compared as raw JSON and not through text_of.
            EXPECT_EQ(
                replies[0].json,
                R"({"code":"E_INTERNAL","message":"boom","recoverable":false,"userMessage":"errors.internal"})");
        }
    }
}

TEST_F(Router, UnreadableMessagesAreRefused) {
    // The first two texts do not parse; the last two are valid JSON but not objects. All four get
    // the same answer.
    for (std::string_view text : {"", "not json", "[1,2]", "\"text\""}) {
        auto replies = send_text(text);
        ASSERT_EQ(replies.size(), 1u) << text;
        EXPECT_EQ(text_of(replies[0]), "invalid IPC message");
    }
}

TEST_F(Router, ARefusedCallIsLoggedOnOneLineWithItsNameCutShort) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    auto logger = log::get("quorvel_dravik_lib::shell");
    // The logger is shared by the whole process, so the sink has to come off again after the call.
    // Removal takes the last sink, which is right only while nothing else is added in between.
    logger->sinks().push_back(sink);
    // The line break would start a second, believable log entry if the name were written out raw.
    const std::string forged = "x`\n[2026-01-01 00:00:00.000] [info] forged line" + std::string(200, 'y');
    send({{"t", "forged"}, {"c", forged}}, "about:blank\nsecond");
    logger->sinks().pop_back();

    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // The formatter ends an entry with a newline, so the first one found must be the last
    // character.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    // In a raw string the backslash and the n are two characters, so this looks for the escaped
    // form of the break.
    EXPECT_NE(line.find(R"(refused IPC call "x`\n[2026-01-01)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(from "about:blank\nsecond")"), std::string::npos) << line;
    // 100 bytes of the name at most: the tail of y's is cut.
    EXPECT_EQ(line.find(std::string(120, 'y')), std::string::npos) << line;
    // The name has 47 bytes before the y's, so a cut at 100 leaves about 53 of the 200: more than
    // the 40 sought here, fewer than the 120 ruled out above.
    EXPECT_NE(line.find(std::string(40, 'y') + "\"..."), std::string::npos) << line;
}

// The bridge's copy of a message goes once it is handled, whatever became of the call: a
// passphrase in it must not stay behind in the shell's memory.
TEST_F(Router, AReceivedMessageIsWipedOnceHandled) {
    const nlohmann::json args = {{"input", {{"passphrase", "correct horse battery staple 42"}}}};
    // One message per outcome: a command that runs, a token that is refused and a name nobody
    // knows.
    for (const nlohmann::json& message :
         {nlohmann::json{{"t", kToken}, {"c", "get_config"}, {"a", args}},
          nlohmann::json{{"t", "wrong"}, {"c", "get_config"}, {"a", args}},
          nlohmann::json{{"t", kToken}, {"c", "no_such_command"}, {"a", args}}}) {
        std::string text = message.dump();
        std::vector<ipc::Reply> replies;
        // Takes the caller's own string and overwrites it in place, unlike handle, which is given
        // text it leaves alone.
        router.handle_received(text, MessageSource{kPage},
                               [&](ipc::Reply r) { replies.push_back(std::move(r)); });
        EXPECT_EQ(replies.size(), 1u) << message.dump();
        // The length stays as it was and each byte becomes zero.
        EXPECT_EQ(text, std::string(text.size(), '\0')) << message.dump();
    }
    ASSERT_TRUE(seen_args);
    // Only the first message reaches the recording step. Its arguments are still whole after the
    // wipe, so they do not depend on the text they were parsed from.
    EXPECT_EQ(*seen_args, args);
}

}  // namespace
}  // namespace dravik::shell
