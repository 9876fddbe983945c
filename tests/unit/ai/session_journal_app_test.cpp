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
#include <map>
#include <sstream>

#include "ai/chat_sessions.h"
#include "app_harness.h"
#include "chat_support.h"
#include "commands/chat.h"
#include "state/app_state.h"
#include "util/files.h"
#include "util/uuid.h"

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
    // The header naming the session, then three lines.
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
    ASSERT_EQ(lines.rfind(journal_header_line("s"), 0), 0u);
    const std::size_t second_end = lines.find('\n', lines.find('\n', lines.find('\n') + 1) + 1) + 1;
    // The file a fold wrote before it ended without removing the journal.
    auto folded = parse_session_file(file_text).value();
    replay_journal(folded, lines, {}, "s");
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
// commands meanwhile never wait for it (the readers answer, a change answers once it is written
// in its turn), and the service is asked only once the message is on disk.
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
    // A change is answered once it is on disk, behind the exchange's message; its call returns
    // at once all the same.
    auto renamed = std::async(std::launch::async, [&] {
        return f.invoke("chat_rename_session", {{"sessionId", "s"}, {"title", "while writing"}});
    });
    EXPECT_EQ(f.invoke("chat_list_sessions").ok, true);
    EXPECT_EQ(exchange.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(renamed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(f.peer->requests().size(), 0u);
    SessionWriterTestPeer::hold(*writer, false);
    ASSERT_EQ(renamed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(renamed.get().ok);
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(nlohmann::json::parse(exchange.get().text)["content"], "Hello from the loopback model");
    EXPECT_EQ(f.peer->requests().size(), 1u);
}

// ---- the session commands under kill -9 ----

// A child process running the real state and dispatcher on the test's HOME: it reads one command
// per line from `requests` ("create", "rename <id> <title>", "delete <id>") and writes each answer
// to `answers` ("<ok> <reply>") as soon as the dispatcher hands it over, as the shell would pass
// it to the page.
[[noreturn]] void run_command_child(int requests, int answers) {
    testing::App app;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(requests, buffer, sizeof buffer);
        if (n <= 0) ::_exit(0);
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string verb, id, title;
            line >> verb >> id >> title;
            nlohmann::json args = nlohmann::json::object();
            if (!id.empty()) args["sessionId"] = id;
            if (verb == "rename") args["title"] = title;
            const std::string command = "chat_" + verb + "_session";
            app.dispatcher().dispatch(
                {command, args, [answers](ipc::Reply reply) {
                     // One write per answer, well under a pipe's atomic size.
                     const std::string text = std::string(reply.ok ? "1 " : "0 ") + reply.json + "\n";
                     if (::write(answers, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                         ::_exit(1);
                 }});
        }
    }
}

class CommandChild {
public:
    CommandChild() {
        int requests[2];
        int answers[2];
        if (::pipe(requests) != 0 || ::pipe(answers) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            run_command_child(requests[0], answers[1]);
        }
        ::close(requests[0]);
        ::close(answers[1]);
        m_requests = requests[1];
        m_answers = answers[0];
    }
    ~CommandChild() { kill(); }
    CommandChild(const CommandChild&) = delete;
    CommandChild& operator=(const CommandChild&) = delete;

    bool started() const { return m_pid > 0; }
    void send(const std::string& lines) {
        ASSERT_EQ(::write(m_requests, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    }
    // The next answer, as it arrives; none when the child stops answering.
    std::optional<std::pair<bool, nlohmann::json>> answer() {
        for (;;) {
            if (const auto end = m_buffered.find('\n'); end != std::string::npos) {
                const std::string line = m_buffered.substr(0, end);
                m_buffered.erase(0, end + 1);
                return std::pair{line[0] == '1', nlohmann::json::parse(line.substr(2))};
            }
            pollfd ready{m_answers, POLLIN, 0};
            if (::poll(&ready, 1, 30'000) != 1) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(m_answers, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            m_buffered.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::close(m_requests);
        ::close(m_answers);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_requests = -1;
    int m_answers = -1;
    std::string m_buffered;
};

// What a fresh start finds: session id -> title.
std::map<std::string, std::string> stored_titles(const fs::path& home) {
    auto store = ChatSessionManager::create_in(home / ".config/quorvel-dravik/chat_sessions");
    store.select_owner(ChatSessionManager::owner_folder(std::nullopt));
    std::map<std::string, std::string> titles;
    for (const auto& item : store.list_sessions()) titles[item.id] = item.title;
    return titles;
}

std::string fresh_title() {
    return "t-" + uuid_v4().substr(0, 8);
}

// Killed right after an answer arrives, one command at a time and in bursts: every change that
// was answered is there at the next start.
TEST(ChatSessionCommandsKilled, NothingAnsweredIsLost) {
    TempHome home;
    // Each acknowledged change, as the next start must show it (an empty title: deleted).
    std::map<std::string, std::string> expected;
    auto check = [&] {
        const auto stored = stored_titles(home.path());
        for (const auto& [id, title] : expected) {
            if (title.empty()) {
                EXPECT_EQ(stored.count(id), 0u) << "deleted session " << id << " is back";
            } else {
                ASSERT_EQ(stored.count(id), 1u) << "created session " << id << " is missing";
                EXPECT_EQ(stored.at(id), title) << "session " << id;
            }
        }
    };
    auto live = [&] {
        std::vector<std::string> ids;
        for (const auto& [id, title] : expected)
            if (!title.empty()) ids.push_back(id);
        return ids;
    };
    // One at a time: a create, a rename and a delete, each followed at once by kill -9.
    for (int round = 0; round < 6; ++round) {
        for (const std::string verb : {"create", "rename", "delete"}) {
            CommandChild child;
            ASSERT_TRUE(child.started());
            std::string id;
            std::string title = fresh_title();
            if (verb != "create") {
                auto ids = live();
                ASSERT_FALSE(ids.empty());
                id = ids[static_cast<std::size_t>(round) % ids.size()];
            }
            child.send(verb + (id.empty() ? "" : " " + id) + (verb == "rename" ? " " + title : "") + "\n");
            auto answer = child.answer();
            child.kill();
            ASSERT_TRUE(answer && answer->first) << verb;
            if (verb == "create") expected[answer->second.at("id")] = "Nuova Chat";
            if (verb == "rename") expected[id] = title;
            if (verb == "delete") expected[id] = "";
            check();
        }
    }
    // Bursts: everything sent at once, killed as soon as half of it is answered.
    const std::size_t burst = 200;
    {
        CommandChild child;
        ASSERT_TRUE(child.started());
        std::string lines;
        for (std::size_t i = 0; i < burst; ++i) lines += "create\n";
        child.send(lines);
        for (std::size_t i = 0; i < burst / 2; ++i) {
            auto answer = child.answer();
            ASSERT_TRUE(answer && answer->first);
            expected[answer->second.at("id")] = "Nuova Chat";
        }
        child.kill();
        check();
    }
    for (const std::string verb : {"rename", "delete"}) {
        const auto ids = live();
        std::vector<std::string> titles;
        std::string lines;
        for (const auto& id : ids) {
            titles.push_back(fresh_title());
            lines += verb + " " + id + (verb == "rename" ? " " + titles.back() : "") + "\n";
        }
        CommandChild child;
        ASSERT_TRUE(child.started());
        child.send(lines);
        // Answers come in the order sent: the i-th answer is the i-th change.
        for (std::size_t i = 0; i < ids.size() / 2; ++i) {
            auto answer = child.answer();
            ASSERT_TRUE(answer && answer->first) << verb << " " << ids[i];
            expected[ids[i]] = verb == "rename" ? titles[i] : "";
        }
        child.kill();
        // A change not yet answered may have reached the disk before the kill, or not: either
        // state of its session is right.
        for (std::size_t i = ids.size() / 2; i < ids.size(); ++i) expected.erase(ids[i]);
        check();
    }
}

// ---- at rest, ordering, foreign journals ----

// A quit leaves each conversation in its session file: the journal folded in, then gone.
TEST(ChatSessionQuit, TheSessionFileHoldsTheConversation) {
    test::ChatFixture f;
    ASSERT_TRUE(f.peer);
    const std::string id = f.invoke("chat_create_session").value().at("id");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(f.invoke("chat_send_message", test::send_input(id, "question " + std::to_string(i))).ok);
    ASSERT_TRUE(f.invoke("chat_rename_session", {{"sessionId", id}, {"title", "Kept"}}).ok);
    const fs::path dir =
        f.home.config_dir() / "chat_sessions" / ChatSessionManager::owner_folder(std::nullopt);
    // While it runs the messages are in the journal.
    ASSERT_TRUE(fs::exists(dir / (id + ".jnl")));
    f.app.reset();
    EXPECT_FALSE(fs::exists(dir / (id + ".jnl")));
    const auto file = nlohmann::json::parse(read_file(dir / (id + ".json")).value());
    ASSERT_EQ(file.at("messages").size(), 6u);
    EXPECT_EQ(file.at("messages")[0].at("content"), "question 0");
    EXPECT_EQ(file.at("messages")[5].at("role"), "assistant");
    EXPECT_EQ(file.at("title"), "Kept");
}

// A message that makes the journal as large as its file, then the account's removal at once:
// the fold runs before the removal, and the folder stays gone.
TEST(ChatSessionJournal, AnAccountsRemovalFollowsTheFoldsBeforeIt) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    for (std::size_t bytes : {70'000u, 200'000u}) {
        SCOPED_TRACE(bytes);
        auto store = ChatSessionManager::create_in(dir);
        store.select_owner("usr_a");
        store.create_session_with_id("s");
        store.flush();
        const auto writer = store.last_write().writer;
        SessionWriterTestPeer::hold(*writer, true);
        store.add_message("s", numbered(0, bytes));
        const auto removal = store.remove_owner("usr_a");
        SessionWriterTestPeer::hold(*writer, false);
        EXPECT_TRUE(removal.wait().is_ok());
        store.flush();
        EXPECT_FALSE(fs::exists(dir / "usr_a"));
        store.select_owner("usr_a");
        EXPECT_TRUE(store.list_sessions().empty());
    }
}

// Sessions stored before accounts had folders move as a job of the writer: selecting the account
// does not wait for the disk.
TEST(ChatSessionJournal, ClaimingTheUnownedSessionsWaitsForNoDisk) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    fs::create_directories(dir);
    write(dir / "old.json", session_file_text(ChatSession{"old", "Kept", "c", "u", {numbered(0)}}));
    auto store = ChatSessionManager::create_in(dir);
    const auto writer = store.last_write().writer;
    SessionWriterTestPeer::hold(*writer, true);
    store.select_owner("usr_a");
    EXPECT_EQ(store.list_sessions().size(), 1u);
    EXPECT_TRUE(store.add_message("old", numbered(1)));
    EXPECT_TRUE(fs::exists(dir / "old.json"));
    SessionWriterTestPeer::hold(*writer, false);
    store.flush();
    EXPECT_FALSE(fs::exists(dir / "old.json"));
    auto again = ChatSessionManager::create_in(dir);
    again.select_owner("usr_a");
    expect_numbered(*again.get_session("old"), 2);
}

// A change queued behind a failed write of its session cannot follow it in the journal: it is
// not lost, the session is written whole as the store closes.
TEST(ChatSessionJournal, AChangeAfterAFailedWriteIsWrittenWholeAtClose) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    {
        auto store = ChatSessionManager::create_in(dir);
        store.create_session_with_id("s");
        store.flush();
        const auto writer = store.last_write().writer;
        SessionWriterTestPeer::hold(*writer, true);
        store.add_message("s", numbered(0));
        store.rename_session("s", "after the failure");
        // The journal's name is taken by a folder: the first append fails.
        fs::create_directories(dir / "s.jnl");
        SessionWriterTestPeer::hold(*writer, false);
        store.flush();
        fs::remove(dir / "s.jnl");
    }
    EXPECT_FALSE(fs::exists(dir / "s.jnl"));
    auto again = ChatSessionManager::create_in(dir);
    expect_numbered(*again.get_session("s"), 1);
    EXPECT_EQ(again.get_session("s")->title, "after the failure");
}

// A journal replays only onto its own session; another session's is set aside, kept.
TEST(ChatSessionJournal, AJournalOfAnotherSessionIsSetAside) {
    TempHome home;
    const fs::path dir = home.path() / "s";
    fs::create_directories(dir);
    const std::string base_a = session_file_text(ChatSession{"a", "A", "c", "u", {numbered(0)}});
    const std::string base_b = session_file_text(ChatSession{"b", "B", "c", "u", {numbered(0)}});
    const std::string lines = journal_message_line(1, numbered(1), "u2") + journal_title_line(2, "new", "u3");
    struct Case {
        const char* what;
        std::string file;     // the file the journal lies beside
        std::string journal;  // its content
        std::size_t kept;     // messages of the session then
        bool set_aside;
    };
    const Case cases[] = {
        {"its own, with its header", "a", journal_header_line("a") + lines, 2, false},
        {"another's, with its header", "b", journal_header_line("a") + lines, 1, true},
        {"of the version before headers, beside its session's file", "a", lines, 2, false},
        {"of the version before headers, beside a file of another name", "x", lines, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        write(dir / (c.file + ".json"), c.file == "b" ? base_b : base_a);
        write(dir / (c.file + ".jnl"), c.journal);
        const std::string session = c.file == "b" ? "b" : "a";
        {
            auto store = ChatSessionManager::create_in(dir);
            expect_numbered(*store.get_session(session), c.kept);
        }
        std::size_t aside = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(c.file + ".jnl.foreign-", 0) == 0) {
                ++aside;
                EXPECT_EQ(read_file(entry.path()).value(), c.journal);
            }
        }
        EXPECT_EQ(aside, c.set_aside ? 1u : 0u);
        EXPECT_FALSE(fs::exists(dir / (c.file + ".jnl")));
    }
}

}  // namespace
}  // namespace dravik::ai
