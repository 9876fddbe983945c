// The session store's journal with real files: what a killed process had acknowledged is there at
// the next start, a cut or broken journal loses only its own tail, files of the whole-file form
// still load, and no change of the store waits for the disk.

#include "ai/session_journal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "ai/chat_sessions.h"
#include "app_harness.h"
#include "chat_support.h"
#include "commands/chat.h"
#include "state/app_state.h"
#include "util/files.h"

namespace dravik::ai {

struct SessionWriterTestPeer {
    static void hold(SessionWriter& writer, bool held) {
        {
            std::lock_guard lock(writer.m_mutex);
            writer.m_paused = held;
        }
        writer.m_changed.notify_all();
    }
};

namespace {

namespace fs = std::filesystem;
using testing::TempHome;

StoredMessage numbered(std::size_t i, std::size_t bytes = 16) {
    std::string content = "m" + std::to_string(i) + " ";
    content.resize(std::max(bytes, content.size()), 'x');
    return {
        "id-" + std::to_string(i), i % 2 ? "assistant" : "user", content, std::nullopt, std::nullopt, "t"};
}

// The messages hold exactly 0, 1, ... in order: nothing doubled, nothing missing in between.
void expect_numbered(const ChatSession& session, std::size_t count) {
    ASSERT_EQ(session.messages.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(session.messages[i].id, "id-" + std::to_string(i));
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A child process writes messages as fast as it can and reports each one the store says is on
// disk; it is killed at some point after `acknowledged` reports, in the middle of whatever it does.
TEST(ChatSessionJournal, WhatAKilledProcessAcknowledgedIsThereAtTheNextStart) {
    struct Case {
        std::size_t acknowledged;
        std::size_t message_bytes;  // large ones make the journal fold over and over
    };
    for (const Case& c : {Case{1, 16}, Case{60, 200}, Case{400, 2000}}) {
        TempHome home;
        const fs::path dir = home.path() / "s";
        std::uint32_t acknowledged = 0;
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(acks[0]);
            auto store = ChatSessionManager::create_in(dir);
            store.create_session_with_id("s");
            for (std::size_t i = 0;; ++i) {
                store.add_message("s", numbered(i, c.message_bytes));
                store.last_write().wait();
                const auto n = static_cast<std::uint32_t>(i + 1);
                if (::write(acks[1], &n, sizeof n) != sizeof n) ::_exit(1);
            }
        }
        ::close(acks[1]);
        {
            // Killed however this scope ends.
            struct Killed {
                pid_t pid;
                int fd;
                ~Killed() {
                    ::kill(pid, SIGKILL);
                    int status = 0;
                    ::waitpid(pid, &status, 0);
                    ::close(fd);
                }
            } killed{child, acks[0]};
            std::uint32_t seen = 0;
            while (seen < c.acknowledged) {
                pollfd ready{acks[0], POLLIN, 0};
                ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << "the writing process stopped reporting";
                std::uint32_t n = 0;
                ASSERT_EQ(::read(acks[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
                seen = n;
            }
            acknowledged = seen;
        }
        std::size_t kept = 0;
        {
            auto store = ChatSessionManager::create_in(dir);
            auto session = store.get_session("s");
            ASSERT_TRUE(session);
            kept = session->messages.size();
            EXPECT_GE(kept, acknowledged);
            expect_numbered(*session, kept);
        }
        // The start folded the journal in: the file alone holds the session, and it goes on.
        EXPECT_FALSE(fs::exists(dir / "s.jnl"));
        auto store = ChatSessionManager::create_in(dir);
        store.add_message("s", numbered(kept));
        store.flush();
        expect_numbered(*ChatSessionManager::create_in(dir).get_session("s"), kept + 1);
    }
}

TEST(ChatSessionJournal, ACutOrBrokenJournalLosesOnlyItsTail) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    // Five messages: two in the file, three in the journal beside it.
    std::string file_text;
    std::string lines;
    {
        auto store = ChatSessionManager::create_in(dir);
        store.create_session_with_id("s");
        store.add_message("s", numbered(0));
        store.add_message("s", numbered(1));
        store.flush();
    }
    {
        auto store = ChatSessionManager::create_in(dir);  // folds the two in
        file_text = read_file(dir / "s.json").value();
        for (std::size_t i = 2; i < 5; ++i) store.add_message("s", numbered(i));
        store.flush();
        lines = read_file(dir / "s.jnl").value();
    }
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    const std::size_t second_end = lines.find('\n', lines.find('\n') + 1) + 1;
    // The file a fold wrote before it ended without removing the journal.
    auto folded = parse_session_file(file_text).value();
    replay_journal(folded, lines, {});
    struct Case {
        const char* what;
        std::string journal;
        std::size_t kept;
        std::string file;  // empty: the file of two messages
    };
    const std::string other_session =
        journal_message_line(7, numbered(7), "t");  // does not follow on from two messages
    const Case cases[] = {
        {"whole", lines, 5, ""},
        {"last line cut short", lines.substr(0, lines.size() - 7), 4, ""},
        {"last line without its line feed", lines.substr(0, lines.size() - 1), 4, ""},
        {"a broken line in the middle",
         lines.substr(0, second_end) + "{\"index\":4,\n" + lines.substr(second_end), 4, ""},
        {"garbage after the lines", lines + "\x01\x02 not json\n", 5, ""},
        {"a line that does not follow on", other_session + lines, 2, ""},
        {"empty", "", 2, ""},
        {"the same lines twice", lines + lines, 5, ""},
        {"already folded into the file", lines, 5, session_file_text(folded)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(dir / "s.json", c.file.empty() ? file_text : c.file);
        write(dir / "s.jnl", c.journal);
        {
            auto store = ChatSessionManager::create_in(dir);
            expect_numbered(*store.get_session("s"), c.kept);
            EXPECT_FALSE(fs::exists(dir / "s.jnl"));
            store.add_message("s", numbered(c.kept));
            store.rename_session("s", "after");
            store.flush();
        }
        auto again = ChatSessionManager::create_in(dir);
        expect_numbered(*again.get_session("s"), c.kept + 1);
        EXPECT_EQ(again.get_session("s")->title, "after");
    }
    // A journal whose session was deleted (the file removed first) is removed at the next start.
    write(dir / "gone.jnl", lines);
    ChatSessionManager::create_in(dir);
    EXPECT_FALSE(fs::exists(dir / "gone.jnl"));
}

TEST(ChatSessionJournal, FilesOfTheWholeFileFormLoadAndGoOn) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    fs::create_directories(dir);
    ChatSession old{"old", "Kept", "c", "u", {numbered(0), numbered(1)}};
    write(dir / "old.json", session_file_text(old));
    write(dir / "arr.json", R"(["arr","t","c","u",[["id-0","user","hi",null,null,"ts"]]])");
    {
        auto store = ChatSessionManager::create_in(dir);
        expect_numbered(*store.get_session("old"), 2);
        EXPECT_EQ(read_file(dir / "old.json").value(), session_file_text(old));  // nothing to fold: untouched
        store.add_message("old", numbered(2));
        store.add_message("arr", numbered(1));
        store.flush();
    }
    auto store = ChatSessionManager::create_in(dir);
    auto session = store.get_session("old");
    expect_numbered(*session, 3);
    EXPECT_EQ(session->title, "Kept");
    EXPECT_EQ(store.get_session("arr")->messages.size(), 2u);
    // Folded, the file is the session's one file form.
    EXPECT_EQ(read_file(dir / "old.json").value(), session_file_text(*session));
}

TEST(ChatSessionJournal, AJournalAsLargeAsItsFileIsFoldedIn) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    auto store = ChatSessionManager::create_in(dir);
    store.create_session_with_id("s");
    std::uintmax_t largest_journal = 0;
    for (std::size_t i = 0; i < 300; ++i) {
        store.add_message("s", numbered(i, 1000));
        store.flush();
        if (fs::exists(dir / "s.jnl"))
            largest_journal = std::max(largest_journal, fs::file_size(dir / "s.jnl"));
    }
    const auto file = fs::file_size(dir / "s.json");
    // Some 300 kB of messages: the file took them in, the journal never grew past the file it follows.
    EXPECT_GT(file, 200'000u);
    EXPECT_LE(largest_journal, file);
    expect_numbered(*ChatSessionManager::create_in(dir).get_session("s"), 300);
}

TEST(ChatSessionJournal, NoChangeOfTheStoreWaitsForTheDisk) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    auto store = ChatSessionManager::create_in(dir);
    store.create_session_with_id("s");
    store.flush();
    const auto writer = store.last_write().writer;
    SessionWriterTestPeer::hold(*writer, true);
    // The disk is held: every change still answers, from memory, and nothing is written yet.
    ASSERT_TRUE(store.add_message("s", numbered(0)));
    ASSERT_TRUE(store.rename_session("s", "renamed"));
    EXPECT_EQ(store.get_session("s")->messages.size(), 1u);
    EXPECT_EQ(store.list_sessions().at(0).title, "renamed");
    const auto ticket = store.last_write();
    auto waited = std::async(std::launch::async, [ticket] { ticket.wait(); });
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(dir / "s.jnl"));
    SessionWriterTestPeer::hold(*writer, false);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto again = ChatSessionManager::create_in(dir);
    EXPECT_EQ(again.get_session("s")->title, "renamed");
    expect_numbered(*again.get_session("s"), 1);
}

// An exchange waits for its message to reach the disk outside the store's lock: the pages' chat
// commands meanwhile answer at once, and the service is asked only once the message is on disk.
TEST(ChatSessionJournal, ThePagesCommandsAnswerWhileAnExchangeWaitsForTheDisk) {
    test::ChatFixture f;
    ASSERT_TRUE(f.peer);
    auto& state = f.app->state();
    const auto writer = state.chat_manager->lock()->last_write().writer;
    SessionWriterTestPeer::hold(*writer, true);
    auto exchange = std::async(std::launch::async,
                               [&] { return f.invoke("chat_send_message", test::send_input("s", "hello")); });
    bool stored = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !stored && std::chrono::steady_clock::now() < deadline;) {
        auto session = f.invoke("chat_get_session", {{"sessionId", "s"}});
        stored = session.ok && nlohmann::json::parse(session.text)["messages"].size() == 1;
        if (!stored) std::this_thread::yield();
    }
    ASSERT_TRUE(stored);
    EXPECT_TRUE(f.invoke("chat_rename_session", {{"sessionId", "s"}, {"title", "while writing"}}).ok);
    EXPECT_EQ(f.invoke("chat_list_sessions").ok, true);
    EXPECT_EQ(exchange.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(f.peer->requests().size(), 0u);
    SessionWriterTestPeer::hold(*writer, false);
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(nlohmann::json::parse(exchange.get().text)["content"], "Hello from the loopback model");
    EXPECT_EQ(f.peer->requests().size(), 1u);
}

}  // namespace
}  // namespace dravik::ai
