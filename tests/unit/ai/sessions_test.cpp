/*
 * Runs a ChatSessionManager on real files in a temporary home and checks what it loads, writes,
 * moves and refuses. Tests seed a folder through write and session_text, or build sessions through
 * the store with message, then compare the store's answers with the disk. A change shows in the
 * store's answers at once, while files follow later, so flush has to come between a change and a
 * look at its file. Added messages go to a journal first, and another create_in on the same folder
 * folds them into the session file. select_owner decides which account's sessions the store
 * answers for.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "ai/chat_sessions.h"
#include "nested_json.h"
#include "temp_home.h"
#include "util/files.h"
#include "util/json_text.h"

namespace dravik::ai {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Binary mode keeps the bytes exactly as given, which the invalid UTF-8 case and the byte-for-byte
// comparisons rely on. The temporary stream closes at the end of the statement, so the file is
// complete when write returns.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a whole valid session on one line. The text ends in an empty list and a brace, and the
// size test cuts off exactly those three characters to put its own messages in.
std::string session_text(const std::string& id, const std::string& updated = "2026-01-01T00:00:00+00:00") {
    return R"({"id":")" + id + R"(","title":"t","createdAt":"c","updatedAt":")" + updated +
           R"(","messages":[]})";
}

// The id is derived from the content, so two messages with equal content share an id. The fixed
// timestamp lets a test compare the written text literally.
ai::StoredMessage message(const std::string& role, const std::string& content) {
    return {"m-" + content, role, content, std::nullopt, std::nullopt, "2026-01-01T00:00:00+00:00"};
}

TEST(ChatSessions, LoadsOnlyReadableJsonFiles) {
    TempHome home;
    const fs::path dir = home.path() / "sessions";
    fs::create_directories(dir);
    write(dir / "a.json", session_text("a"));
    // The ending is matched by case: b is valid inside, yet it is missing from the expected ids.
    write(dir / "b.JSON", session_text("b"));
    write(dir / "c.txt", session_text("c"));
    // std::filesystem treats a name that is just a leading dot and letters as a stem with an empty
    // extension, so this is not a .json file to it.
    write(dir / ".json", session_text("d"));
    write(dir / "broken.json", "{");
    // A valid object followed by more text is rejected whole, not read up to the point where it
    // ends.
    write(dir / "trailing.json", session_text("e") + " x");
    // A repeated key makes the file unreadable; neither f nor g is taken.
    write(dir / "dup.json",
          R"({"id":"f","id":"g","title":"t","createdAt":"c","updatedAt":"u","messages":[]})");
    // Sessions and messages may also be stored as arrays, with the values in member order: id,
    // title, createdAt, updatedAt, messages, and inside a message id, role, content, toolCalls,
    // toolResults, timestamp. This one must load as h.
    write(dir / "array.json", R"(["h","t","c","u",[["m","user","hi",null,null,"ts"]]])");
    write(dir / "x.json", session_text("y"));
    // One message without content or timestamp costs the whole session, not just that message.
    write(dir / "bad_message.json",
          R"({"id":"i","title":"t","createdAt":"c","updatedAt":"u","messages":[{"id":"m","role":"user"}]})");
    write(dir / "not_utf8.json",
          "{\"id\":\"\xff\",\"title\":\"t\",\"createdAt\":\"c\",\"updatedAt\":\"u\",\"messages\":[]}");
    // A directory with a matching name must be passed over without stopping the load of the
    // others.
    fs::create_directory(dir / "folder.json");
    auto store = ChatSessionManager::create_in(dir);
    std::vector<std::string> ids;
    for (const auto& item : store.list_sessions()) ids.push_back(item.id);
    // a and y carry the same update time, so the ids are sorted here rather than relying on how
    // the list orders equals.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "h", "y"}));
    EXPECT_EQ(store.get_session("h")->messages.at(0).content, "hi");
    // The file name is never compared with the id: y lives in x.json, and its next change writes y.json.
    EXPECT_TRUE(store.rename_session("y", "renamed"));
    store.flush();
    EXPECT_TRUE(fs::exists(dir / "y.json"));
    // Deleting y takes away the file named after its id. x.json, which it was first read from,
    // stays, and so do files that could not be read.
    EXPECT_TRUE(store.delete_session("y"));
    store.flush();
    EXPECT_FALSE(fs::exists(dir / "y.json"));
    EXPECT_TRUE(fs::exists(dir / "x.json"));
    EXPECT_TRUE(fs::exists(dir / "broken.json"));
}

TEST(ChatSessions, FirstStartCreatesTheFolderUnderHome) {
    // The home is declared before the store, so it is destroyed after it and the folder outlives
    // the store's last use.
    TempHome home;
    auto store = ChatSessionManager::create();
    EXPECT_TRUE(fs::is_directory(home.config_dir() / "chat_sessions"));
    EXPECT_TRUE(store.list_sessions().empty());
}

TEST(ChatSessions, CreatedSessionsAreWrittenOwnerOnlyInTheFileForm) {
    TempHome home;
    auto store = ChatSessionManager::create_in(home.path() / "s");
    auto session = store.create_session();
    store.flush();
    // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
    // or b.
    EXPECT_TRUE(std::regex_match(
        session.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(session.title, "Nuova Chat");
    EXPECT_EQ(session.created_at, session.updated_at);
    // The fraction of a second is absent or has 3, 6 or 9 digits, and UTC is written as +00:00,
    // not Z. The list is ordered by this text, so its form matters.
    EXPECT_TRUE(
        std::regex_match(session.created_at,
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    const fs::path file = home.path() / "s" / (session.id + ".json");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions: read
    // and write for the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(store.add_message(session.id, message("user", "hello")));
    store.flush();
    // The message is in the journal beside the file; the next start folds it in.
    ChatSessionManager::create_in(home.path() / "s");
    auto text = read_file(file).value();
    // Fixes the layout on disk: two spaces per level, members in this order, absent tool fields
    // written as null, and no newline after the last brace.
    const std::string expected_tail =
        "\"messages\": [\n    {\n      \"id\": \"m-hello\",\n      \"role\": \"user\",\n"
        "      \"content\": \"hello\",\n      \"toolCalls\": null,\n"
        "      \"toolResults\": null,\n      \"timestamp\": \"2026-01-01T00:00:00+00:00\"\n"
        "    }\n  ]\n}";
    EXPECT_EQ(text.substr(0, 10), "{\n  \"id\": ");
    EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
    auto reread = parse_session_file(text);
    ASSERT_TRUE(reread.is_ok()) << reread.error();
    EXPECT_EQ(reread.value().messages.size(), 1u);
}

TEST(ChatSessions, UnusableIdsNeverBecomePaths) {
    TempHome home;
    auto store = ChatSessionManager::create_in(home.path() / "s");
    // The explicit length 3 keeps the zero byte in the last id; without it the string would end at
    // "a". Such ids still work as sessions in memory, but no file may come of them, so the folder
    // is empty at the end.
    for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                           std::string("a\\b"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(is_usable_session_id(id));
        store.create_session_with_id(id);
        EXPECT_TRUE(store.has_session(id));
        EXPECT_TRUE(store.delete_session(id));
    }
    store.flush();
    EXPECT_TRUE(fs::is_empty(home.path() / "s"));
    // A dot is refused when it makes up the whole name, as in "." and "..", not when it stands
    // inside one.
    EXPECT_TRUE(is_usable_session_id("a.b"));
}

TEST(ChatSessions, ListIsNewestFirstByText) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    fs::create_directories(dir);
    write(dir / "1.json", session_text("whole", "2026-01-01T12:00:00+00:00"));
    // Times are compared as text. After the shared "12:00:00" one has '.' (0x2E) and the other '+'
    // (0x2B), so the half second sorts as newer, which here agrees with the real time.
    write(dir / "2.json", session_text("half", "2026-01-01T12:00:00.500+00:00"));
    write(dir / "3.json", session_text("older", "2025-01-01T12:00:00+00:00"));
    auto store = ChatSessionManager::create_in(dir);
    auto list = store.list_sessions();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "half");
    EXPECT_EQ(list[1].id, "whole");
    EXPECT_EQ(list[2].id, "older");
    // A rename renews the update time, so the oldest session moves to the front. An empty title is
    // accepted as given.
    EXPECT_TRUE(store.rename_session("older", ""));
    EXPECT_EQ(store.list_sessions()[0].id, "older");
    EXPECT_EQ(store.get_session("older")->title, "");
    EXPECT_FALSE(store.add_message("nope", message("user", "x")));
    EXPECT_FALSE(store.rename_session("nope", "x"));
    // This file appears after the store has loaded, so the store does not know the session.
    // delete_session answers false and still removes the file of that name.
    write(dir / "nope.json", session_text("nope"));
    EXPECT_FALSE(store.delete_session("nope"));
    store.flush();
    EXPECT_FALSE(fs::exists(dir / "nope.json"));
}

TEST(ChatSessions, TitleRule) {
    TempHome home;
    auto store = ChatSessionManager::create_in(home.path() / "s");
    struct Case {
        std::string first_user;
        std::string title;
    };
    const std::string thirty(30, 'a');
    // 29 letters, a two-byte character and "b" make 32 bytes, over the limit of 30. Cutting at 30
    // would split the character, so the title falls back to 29 bytes plus the dots.
    const std::string accented = std::string(29, 'a') + "\xC3\xA9" + "b";  // byte 30 is inside the character
    // Exactly 30 bytes stay whole and 31 are cut to 30 plus "...", so a title can be 33 bytes
    // long. The text comes from the first user message; the system message before it and the
    // second user message do not count.
    for (const Case& c : {Case{"hello", "hello"}, Case{thirty, thirty}, Case{thirty + "b", thirty + "..."},
                          Case{accented, std::string(29, 'a') + "..."}}) {
        auto id = store.create_session().id;
        store.add_message(id, message("system", "not a user"));
        store.apply_title_rule(id);
        EXPECT_EQ(store.get_session(id)->title,
                  "Nuova Chat");  // one message is not enough... two with no user
        store.add_message(id, message("user", c.first_user));
        store.add_message(id, message("user", "second"));
        store.apply_title_rule(id);
        EXPECT_EQ(store.get_session(id)->title, c.title);
    }
    // Both a user message and a second message are present, so the title given by hand is what
    // keeps the rule from replacing it.
    auto renamed = store.create_session().id;
    store.rename_session(renamed, "Mine");
    store.add_message(renamed, message("user", "hello"));
    store.add_message(renamed, message("assistant", "hi"));
    store.apply_title_rule(renamed);
    EXPECT_EQ(store.get_session(renamed)->title, "Mine");
}

TEST(ChatSessions, WriteFailureKeepsTheChangeInMemory) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    auto store = ChatSessionManager::create_in(dir);
    auto id = store.create_session().id;
    // The folder gives way to a file: every write fails, whoever runs the test.
    fs::remove_all(dir);
    write(dir, "in the way");
    // The result tells whether the session exists and took the message, not whether it reached the
    // disk.
    EXPECT_TRUE(store.add_message(id, message("user", "kept")));
    EXPECT_EQ(store.get_session(id)->messages.size(), 1u);
}

ai::StoredMessage with_arguments(json::Value arguments) {
    ai::StoredMessage out = message("assistant", "tools");
    // tool_calls is optional and starts empty; emplace gives it an empty list before the next line
    // uses it. The arguments are moved all the way, since copying a very deep value recurses once
    // per level.
    out.tool_calls.emplace();
    out.tool_calls->push_back(ai::ToolCall{"c1", "fs.read_file", std::move(arguments)});
    return out;
}

TEST(ChatSessionBounds, StoredValuesStayWithinTheDepthAndSizeBounds) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    StoreLimits limits;
    limits.max_value_depth = 64;
    limits.max_value_bytes = 4096;
    auto store = ChatSessionManager::create_in(dir, limits);
    const std::string id = store.create_session().id;
    struct Case {
        json::Value arguments;
        std::string kept_prefix;  // of the stored text; empty: kept as it is
    };
    std::vector<Case> cases;
    cases.push_back({test_support::nested_arrays(64), ""});
    // One level past the limit of 64 is enough: the value is replaced by a notice, while the
    // message and its call are still stored.
    cases.push_back({test_support::nested_arrays(65), "(left out: nested more than 64 levels deep)"});
    // Far past any stack: copying or writing it recursively would crash.
    cases.push_back({test_support::nested_arrays(100'000), "(left out: nested more than 64 levels deep)"});
    // 5000 letters plus two quotes are 5002 bytes, so the size counted is that of the JSON text,
    // not of the string.
    cases.push_back({json::Value(std::string(5000, 'x')), "(left out: 5002 bytes, more than the 4096"});
    for (auto& c : cases) {
        // The original is copied just for values that are to be kept, which are shallow. Copying
        // the one with 100,000 levels would overflow the stack in the test itself.
        const json::Value original = c.kept_prefix.empty() ? c.arguments : json::Value();
        ASSERT_TRUE(store.add_message(id, with_arguments(std::move(c.arguments))));
        const auto session = store.get_session(id);
        // kept refers into session, so session needs its own variable that lives through the
        // checks.
        const auto& kept = session->messages.back().tool_calls->at(0).arguments;
        if (c.kept_prefix.empty()) {
            EXPECT_EQ(kept, original);
        } else {
            ASSERT_TRUE(kept.is_string());
            EXPECT_EQ(kept.get<std::string>().substr(0, c.kept_prefix.size()), c.kept_prefix);
        }
    }
    // What was written reads back at the next start, bounds and all.
    store.flush();
    auto again = ChatSessionManager::create_in(dir, limits);
    ASSERT_TRUE(again.get_session(id));
    // The messages share one id, as their content is the same, and still each is kept.
    EXPECT_EQ(again.get_session(id)->messages.size(), cases.size());
}

TEST(ChatSessionBounds, DeepValuesDoNotMakeTheFileGrowWithTheSquareOfTheirDepth) {
    TempHome home;
    auto store = ChatSessionManager::create_in(home.path() / "s");
    const std::string id = store.create_session().id;
    // 40 values nested 500 deep: 40 kB compact; written one level per line, 20 MB.
    json::Value arguments = json::Value::array();
    for (int i = 0; i < 40; ++i) arguments.push_back(test_support::nested_arrays(500));
    // The size has to be taken before the arguments are moved into the message.
    const std::size_t compact = json_text(arguments).size();
    ASSERT_TRUE(store.add_message(id, with_arguments(std::move(arguments))));
    store.flush();
    // Folds the journaled message into the session file; without this the size below would be
    // measured without the deep values.
    ChatSessionManager::create_in(home.path() / "s");
    const auto size = fs::file_size(home.path() / "s" / (id + ".json"));
    // With about 40,000 bytes compact the bound is about 164,000, far below the 20 MB of the
    // indented form.
    EXPECT_LT(size, 4 * compact + 4096) << "compact " << compact;
    // Shallow sessions keep the one-member-per-line form exactly.
    auto session = *store.get_session(id);
    session.messages.back().tool_calls->at(0).arguments =
        json::Value{{"path", "/a"}, {"deep", test_support::nested_arrays(3)}};
    EXPECT_EQ(session_file_text(session), json::to_pretty(session));
}

TEST(ChatSessionBounds, FilesTooLargeOrTooDeepAreNotReadAtStartAndNeverOverwritten) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    fs::create_directories(dir);
    StoreLimits limits;
    limits.max_file_bytes = 2000;
    // Replaces the empty list with one message of 3000 letters, which alone passes the limit of
    // 2000 bytes.
    const std::string big = session_text("big").substr(0, session_text("big").size() - 3) +
                            R"([{"id":"m","role":"user","content":")" + std::string(3000, 'x') +
                            R"(","toolCalls":null,"toolResults":null,"timestamp":"t"}]})";
    write(dir / "big.json", big);
    // 600 levels take 1200 bytes, so the file stays under 2000 and is refused for its depth, not
    // its size.
    write(dir / "deep.json",
          R"({"id":"deep","title":"t","createdAt":"c","updatedAt":"u","messages":[{"id":"m",)"
          R"("role":"user","content":"x","timestamp":"t","toolCalls":[{"id":"c","tool":"t",)"
          R"("arguments":)" +
              std::string(600, '[') + std::string(600, ']') + "}]}]}");
    write(dir / "small.json", session_text("small"));
    auto store = ChatSessionManager::create_in(dir, limits);
    EXPECT_FALSE(store.has_session("big"));
    EXPECT_FALSE(store.has_session("deep"));
    EXPECT_TRUE(store.has_session("small"));
    EXPECT_EQ(read_file(dir / "big.json").value(), big);
    // A new session under the unread one's id moves the old file aside, whole.
    store.create_session_with_id("big");
    store.flush();
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("big.json.unread-", 0) == 0) aside.push_back(entry.path());
    // The end of the name is left open, but there must be exactly one such file; the assertion
    // also guards the index below.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]).value(), big);
    EXPECT_EQ(parse_session_file(read_file(dir / "big.json").value()).value().messages.size(), 0u);
}

TEST(ChatSessionOwners, EachAccountSeesOnlyItsOwnAndTheFirstTakesTheOlderSessions) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    fs::create_directories(dir);
    write(dir / "old.json", session_text("old"));
    // The file name differs from the id, and the move into the account's folder must keep that
    // name.
    write(dir / "named-otherwise.json", session_text("moved-by-name"));
    {
        auto store = ChatSessionManager::create_in(dir);
        store.select_owner("usr_a");
        // The files move in the writer's turn.
        store.flush();
        EXPECT_TRUE(store.has_session("old"));
        EXPECT_TRUE(store.has_session("moved-by-name"));
        EXPECT_TRUE(fs::exists(dir / "usr_a" / "old.json"));
        EXPECT_FALSE(fs::exists(dir / "old.json"));
        EXPECT_TRUE(fs::exists(dir / "usr_a" / "named-otherwise.json"));
        EXPECT_FALSE(fs::exists(dir / "named-otherwise.json"));
        store.create_session_with_id("shared-id");
        store.add_message("shared-id", message("user", "from a"));
        // The older sessions went to usr_a, the first account selected, so usr_b starts empty and
        // can neither read, rename nor delete them.
        store.select_owner("usr_b");
        EXPECT_TRUE(store.list_sessions().empty());
        EXPECT_FALSE(store.get_session("old"));
        EXPECT_FALSE(store.rename_session("old", "mine now"));
        EXPECT_FALSE(store.delete_session("old"));
        // The same id under another account is another session.
        store.create_session_with_id("shared-id");
        EXPECT_TRUE(store.get_session("shared-id")->messages.empty());
    }
    // The block ended without a flush, so closing the first store must itself have finished the
    // pending writes for both accounts.
    auto store = ChatSessionManager::create_in(dir);
    store.select_owner("usr_a");
    std::vector<std::string> ids;
    for (const auto& item : store.list_sessions()) ids.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"moved-by-name", "old", "shared-id"}));
    EXPECT_EQ(store.get_session("shared-id")->messages.at(0).content, "from a");
    store.select_owner("usr_b");
    EXPECT_EQ(store.list_sessions().size(), 1u);
    // Account folders: the id itself when it can name one, never "master", never a path.
    EXPECT_EQ(ChatSessionManager::owner_folder(std::string("usr_1")), "usr_1");
    // "master" is the folder used when no account is given. An account with that very id therefore
    // needs another folder, or the two would share sessions.
    EXPECT_EQ(ChatSessionManager::owner_folder(std::nullopt), "master");
    for (const std::string& odd : {std::string("master"), std::string("../x"), std::string(".hidden")})
        EXPECT_EQ(ChatSessionManager::owner_folder(odd).rfind("account-", 0), 0u) << odd;
}

}  // namespace
}  // namespace dravik::ai
