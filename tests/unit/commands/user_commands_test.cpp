// The user commands through the dispatcher, in a fresh HOME.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>

#include "command_support.h"
#include "commands/first_screen.h"
#include "commands/user.h"
#include "config/config.h"
#include "signer/keystore.h"
#include "signer/service.h"
#include "signer_support.h"
#include "util/clock.h"

namespace dravik {
namespace {

using namespace test;
namespace fs = std::filesystem;

const std::string kNoUser = R"({"activeUser":null,"isAuthenticated":false,"sessionExpiresAt":null})";
const std::string kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

class UserCommands : public CommandTest {
protected:
    Json create(const std::string& name, const std::string& passphrase, Json extra = Json::object()) {
        Json record = {{"displayName", name}, {"passphrase", passphrase}};
        record.update(extra);
        return data_json(m_app->invoke("user_create", input(record)));
    }
    fs::path user_dir(const std::string& id) const { return m_home.config_dir() / "users" / id; }
    std::size_t logged(const std::string& text) { return test::LogCapture::instance()->count(text); }
};

}  // namespace

// The screen the shell draws into a page before its scripts run follows what the gate reads.
TEST_F(UserCommands, FirstScreenFollowsTheGatesReadings) {
    auto fresh = commands::first_screen(m_app->state());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE(fresh->login);
    EXPECT_TRUE(fresh->users.empty());

    const std::string ada = create("Ada", "pw one")["id"];
    const std::string bob = create("Bob", "pw two")["id"];
    // The account just made is open: the application itself comes next, not a gate screen.
    EXPECT_FALSE(commands::first_screen(m_app->state()).has_value());

    // After a restart the signer holds no keystore: the login, with the last active user chosen.
    m_app.reset();
    m_app = std::make_unique<App>();
    auto login = commands::first_screen(m_app->state());
    ASSERT_TRUE(login.has_value());
    EXPECT_TRUE(login->login);
    ASSERT_EQ(login->users.size(), 2u);
    EXPECT_EQ(login->users[0].id, ada);
    EXPECT_EQ(login->users[0].display_name, "Ada");
    EXPECT_FALSE(login->users[0].active);
    EXPECT_EQ(login->users[1].id, bob);
    EXPECT_TRUE(login->users[1].active);

    // After a logout no user is active: the login again, nobody chosen.
    EXPECT_EQ(data_json(m_app->invoke(
                  "user_switch", input({{"userId", ada}, {"passphrase", "pw one"}})))["activeUser"]["id"],
              ada);
    EXPECT_FALSE(commands::first_screen(m_app->state()).has_value());
    EXPECT_EQ(data_of(m_app->invoke("user_logout")), "true");
    auto after = commands::first_screen(m_app->state());
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->login);
    for (const auto& user : after->users) EXPECT_FALSE(user.active);
}

// With one account there is nobody else to choose: after a logout the login has it chosen.
TEST_F(UserCommands, FirstScreenChoosesTheOnlyAccount) {
    const std::string ada = create("Ada", "pw one")["id"];
    EXPECT_EQ(data_of(m_app->invoke("user_logout")), "true");
    auto login = commands::first_screen(m_app->state());
    ASSERT_TRUE(login.has_value());
    EXPECT_TRUE(login->login);
    ASSERT_EQ(login->users.size(), 1u);
    EXPECT_EQ(login->users[0].id, ada);
    EXPECT_TRUE(login->users[0].active);
}

TEST_F(UserCommands, CreateListCurrentSwitchAndLogout) {
    EXPECT_EQ(data_of(m_app->invoke("user_list")), "[]");
    EXPECT_EQ(data_of(m_app->invoke("user_current")), kNoUser);

    test::LogCapture::instance()->clear();
    auto first = create("\u00e9mile", "pw one");
    const std::string id = first["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("usr_[0-9a-f]{32}")));
    EXPECT_EQ(first["avatar"], "\u00c9");
    EXPECT_EQ(first["createdAt"], first["lastAccessedAt"]);
    EXPECT_TRUE(
        std::regex_match(first["createdAt"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")));
    const std::string phrase = first["seedPhrase"];
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);
    // The profile keeps the declared key order.
    EXPECT_EQ(m_app->invoke("user_list").ordered()["data"][0].dump(),
              nlohmann::ordered_json({{"id", id},
                                      {"displayName", "\u00e9mile"},
                                      {"avatar", "\u00c9"},
                                      {"createdAt", first["createdAt"]},
                                      {"lastAccessedAt", first["lastAccessedAt"]}})
                  .dump());
    EXPECT_EQ(test::mode_of(user_dir(id) / "keystore.dat"), 0600u);
    EXPECT_EQ(test::mode_of(user_dir(id)), 0700u);
    EXPECT_EQ(config().active_user_id, id);
    EXPECT_EQ(logged("Created user " + id + " with pubkey "), 1u);
    // The new keystore is open for the configured period (auto_lock_minutes, 30 by default).
    EXPECT_EQ(logged("Scheduling auto-lock in 30 minutes"), 1u);
    auto status = data_json(m_app->invoke("signer_status"));
    EXPECT_EQ(status["status"], "unlocked");
    auto current = data_json(m_app->invoke("user_current"));
    EXPECT_EQ(current["activeUser"]["id"], id);
    EXPECT_EQ(current["isAuthenticated"], true);
    // The session's end is the one its timer keeps.
    const auto created_ends = parse_rfc3339(current["sessionExpiresAt"].get<std::string>());
    ASSERT_TRUE(created_ends);
    EXPECT_GT(*created_ends, std::chrono::system_clock::now() + std::chrono::minutes(29));
    EXPECT_LE(*created_ends, std::chrono::system_clock::now() + std::chrono::minutes(30));

    // A given phrase is not sent back; the key is the one phrase and passphrase give.
    auto second = create("\u00dfen", "pw two", {{"seedPhrase", kPhrase}, {"securityProfile", "STRONG"}});
    const std::string second_id = second["id"];
    EXPECT_TRUE(second["seedPhrase"].is_null());
    EXPECT_EQ(second["avatar"], "SS");
    signer::Keystore expected;
    auto key = expected.create_from_seed(kPhrase, "pw two", signer::SecurityProfile::Standard);
    EXPECT_EQ(data_json(m_app->invoke("signer_get_pubkey"))["pubkey"], key.value().pubkey.to_base58());
    EXPECT_NE(test::read_text(user_dir(second_id) / "keystore.dat").find("\"securityProfile\": \"standard\""),
              std::string::npos);
    EXPECT_EQ(create("", "x")["avatar"], "U");
    EXPECT_EQ(data_json(m_app->invoke("user_list")).size(), 3u);

    // Switching: unknown id, wrong passphrase, then the right one.
    EXPECT_EQ(m_app->invoke("user_switch", input({{"userId", "usr_nobody"}, {"passphrase", "x"}})).text,
              signer_error("User 'usr_nobody' non trovato"));
    EXPECT_EQ(m_app->invoke("user_switch", input({{"userId", id}, {"passphrase", "pw two"}})).text,
              signer_error("Passphrase invalida: Invalid passphrase"));
    // A failed switch ends the earlier session: the account made last stays active, locked, and
    // the signer stands on the account tried, locked too.
    auto after_wrong = data_json(m_app->invoke("user_current"));
    EXPECT_NE(after_wrong["activeUser"]["id"], id);
    EXPECT_EQ(after_wrong["isAuthenticated"], false);
    EXPECT_EQ(m_app->state().signer_service->current_user_id(), id);

    const auto before = std::chrono::system_clock::now();
    const auto scheduled_before = logged("Scheduling auto-lock in 30 minutes");
    auto switched =
        data_json(m_app->invoke("user_switch", input({{"userId", id}, {"passphrase", "pw one"}})));
    EXPECT_EQ(switched["activeUser"]["id"], id);
    EXPECT_EQ(switched["isAuthenticated"], true);
    auto expires = parse_rfc3339(switched["sessionExpiresAt"].get<std::string>());
    ASSERT_TRUE(expires.has_value());
    EXPECT_GE(*expires, before + std::chrono::minutes(30));  // the default auto_lock_minutes
    EXPECT_LE(*expires, std::chrono::system_clock::now() + std::chrono::minutes(30));
    EXPECT_EQ(logged("Switched to user " + id), 1u);
    EXPECT_EQ(logged("Scheduling auto-lock in 30 minutes"), scheduled_before + 1);
    EXPECT_EQ(data_json(m_app->invoke("user_current"))["sessionExpiresAt"], switched["sessionExpiresAt"]);

    // A listed account whose keystore file is gone: refused, and the open session is over all the
    // same; the signer stays on its account.
    fs::remove(user_dir(second_id) / "keystore.dat");
    EXPECT_EQ(m_app->invoke("user_switch", input({{"userId", second_id}, {"passphrase", "pw two"}})).text,
              signer_error("Keystore non trovato per user '" + second_id + "'"));
    EXPECT_EQ(data_json(m_app->invoke("signer_status"))["isLocked"], true);
    EXPECT_EQ(m_app->state().signer_service->current_user_id(), id);

    // Logout twice: both succeed; the account is no longer active.
    EXPECT_EQ(data_of(m_app->invoke("user_logout")), "true");
    EXPECT_EQ(data_of(m_app->invoke("user_logout")), "true");
    EXPECT_EQ(data_of(m_app->invoke("user_current")), kNoUser);
    EXPECT_EQ(logged("User logout completed"), 2u);

    EXPECT_EQ(m_app->invoke("user_add_wallet").text,
              error_text("E_INTERNAL", "HD wallet derivation non ancora implementata"));

    // The profiles and the active id survive a restart.
    m_app.reset();
    m_app = std::make_unique<App>();
    EXPECT_EQ(data_json(m_app->invoke("user_list")).size(), 3u);
    // No phrase or passphrase reached a log line.
    const auto logs = test::LogCapture::instance()->text();
    for (const std::string& secret : {phrase, kPhrase, std::string("pw one"), std::string("pw two")})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(UserCommands, DeleteChecksEveryStep) {
    const std::string keep = create("Keep", "keep")["id"];
    const std::string gone = create("Gone", "gone")["id"];
    auto del = [&](const std::string& id, const std::string& pass, bool confirm) {
        return m_app->invoke("user_delete",
                             request({{"userId", id}, {"passphrase", pass}, {"confirm", confirm}}));
    };
    EXPECT_EQ(del("usr_nobody", "x", false).text,
              error_text("E_VALIDATION", "Double-ack required: confirm must be true"));
    EXPECT_EQ(data_json(m_app->invoke("signer_status"))["status"], "unlocked");  // untouched
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "../users/" + keep,
                                                          "usr_nobody", std::string("x\0y", 3)})
        EXPECT_EQ(del(id, "x", true).text, error_text("E_NOT_FOUND", "User '" + id + "' non ha un keystore"))
            << id;
    EXPECT_TRUE(fs::exists(user_dir(keep)));

    EXPECT_EQ(del(gone, "wrong", true).text,
              signer_error("Passphrase non valida — impossibile eliminare l'utente"));
    EXPECT_TRUE(fs::exists(user_dir(gone)));
    // The signer stands on the account, locked: the session that was open is over.
    EXPECT_EQ(data_json(m_app->invoke("signer_status"))["isLocked"], true);
    EXPECT_EQ(m_app->state().signer_service->current_user_id(), gone);

    // Deleting the active account makes the first remaining one active.
    EXPECT_EQ(config().active_user_id, gone);
    EXPECT_EQ(data_of(del(gone, "gone", true)), "true");
    EXPECT_FALSE(fs::exists(user_dir(gone)));
    EXPECT_EQ(config().active_user_id, keep);
    EXPECT_EQ(config().users.size(), 1u);
    EXPECT_EQ(logged("Deleted user " + gone), 1u);
    EXPECT_EQ(data_json(m_app->invoke("signer_status"))["isLocked"], true);

    // A keystore folder without a profile is removed and the list stays as it is.
    fs::create_directories(user_dir("usr_orphan"));
    fs::copy_file(user_dir(keep) / "keystore.dat", user_dir("usr_orphan") / "keystore.dat");
    EXPECT_EQ(data_of(del("usr_orphan", "keep", true)), "true");
    EXPECT_FALSE(fs::exists(user_dir("usr_orphan")));
    EXPECT_EQ(config().users.size(), 1u);

    // An unreadable keystore file can never be proved.
    fs::create_directories(user_dir("usr_broken"));
    test::write_text(user_dir("usr_broken") / "keystore.dat", "{");
    EXPECT_EQ(del("usr_broken", "keep", true).text,
              signer_error("Passphrase non valida — impossibile eliminare l'utente"));

    // Deleting the last account removes the active id.
    EXPECT_EQ(data_of(del(keep, "keep", true)), "true");
    EXPECT_FALSE(config().active_user_id.has_value());
    EXPECT_EQ(data_of(m_app->invoke("user_list")), "[]");
}

TEST_F(UserCommands, SwitchPeriodsAndTheSharedRateLimit) {
    const std::string id = create("A", "right")["id"];
    m_app->state().config_manager->write()->config().general.auto_lock_minutes = 0;
    const auto before = std::chrono::system_clock::now();
    auto switched = data_json(m_app->invoke("user_switch", input({{"userId", id}, {"passphrase", "right"}})));
    // Zero minutes: the signer opens for one minute and the session ends "now".
    EXPECT_EQ(logged("Scheduling auto-lock in 1 minutes"), 1u);
    auto expires = parse_rfc3339(switched["sessionExpiresAt"].get<std::string>());
    ASSERT_TRUE(expires);
    EXPECT_GE(*expires + std::chrono::milliseconds(1), before);
    EXPECT_LE(*expires, std::chrono::system_clock::now());
    EXPECT_EQ(config().general.auto_lock_at, switched["sessionExpiresAt"].get<std::string>());

    // Wrong passphrases of user_switch and user_delete count towards the unlock limit.
    for (int i = 0; i < 3; ++i)
        m_app->invoke("user_switch", input({{"userId", id}, {"passphrase", "wrong"}}));
    for (int i = 0; i < 2; ++i)
        m_app->invoke("user_delete", request({{"userId", id}, {"passphrase", "wrong"}, {"confirm", true}}));
    auto refused = m_app->invoke("signer_unlock", input({{"passphrase", "right"}}));
    EXPECT_EQ(message_of(refused).rfind("Keystore locked: Troppi tentativi falliti. Riprova tra ", 0), 0u);
    EXPECT_EQ(message_of(m_app->invoke("user_switch", input({{"userId", id}, {"passphrase", "right"}})))
                  .rfind("Passphrase invalida: Keystore locked: Troppi tentativi falliti. Riprova tra ", 0),
              0u);

    // A period that no date can hold is refused before anything is opened.
    m_app->state().config_manager->write()->config().general.auto_lock_minutes = 18446744073709551615ull;
    EXPECT_EQ(message_of(m_app->invoke("user_switch", input({{"userId", id}, {"passphrase", "right"}}))),
              "auto_lock_minutes troppo grande: 18446744073709551615");
}

TEST_F(UserCommands, FailuresLeaveNothingHalfDone) {
    // The master keystore is open before the attempt.
    data_json(m_app->invoke("signer_init", input({{"passphrase", "master"}})));
    const std::string master_key = data_json(m_app->invoke("signer_get_pubkey"))["pubkey"];

    auto bad = m_app->invoke("user_create",
                             input({{"displayName", "X"}, {"passphrase", "p"}, {"seedPhrase", "zoo zoo"}}));
    EXPECT_EQ(message_of(bad).rfind("Create keystore failed: Validation error: Invalid mnemonic: ", 0), 0u);
    EXPECT_FALSE(fs::exists(m_home.config_dir() / "users") && !fs::is_empty(m_home.config_dir() / "users"));
    EXPECT_TRUE(config().users.empty());
    EXPECT_EQ(data_json(m_app->invoke("signer_get_pubkey"))["pubkey"], master_key);

    // A config.toml that cannot be written is reported, not taken for success.
    const std::string id = create("Saved", "pw")["id"];
    const auto toml = m_home.config_dir() / "config.toml";
    fs::remove(toml);
    fs::create_directories(toml / "blocker");
    for (const char* command : {"user_logout"}) {
        auto answer = m_app->invoke(command);
        EXPECT_EQ(answer.text,
                  error_text("E_CONFIG", "Save failed: Failed to write config to \"" + toml.string() + "\""));
    }
    // What a failed command changed is undone: the account stays active (the logout's lock stays).
    EXPECT_EQ(config().active_user_id, id);
    const auto status_before = data_of(m_app->invoke("signer_status"));
    auto created = m_app->invoke("user_create", input({{"displayName", "Unsaved"}, {"passphrase", "pw"}}));
    EXPECT_EQ(message_of(created), "Save failed: Failed to write config to \"" + toml.string() + "\"");
    EXPECT_EQ(config().users.size(), 1u);
    EXPECT_EQ(config().active_user_id, id);
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_home.config_dir() / "users"))
        ++folders;
    EXPECT_EQ(folders, 1u);
    EXPECT_EQ(data_of(m_app->invoke("signer_status")), status_before);
    EXPECT_EQ(m_app->state().signer_service->current_user_id(), id);

    // A switch whose settings cannot be saved leaves the earlier account active, its session over.
    const std::string other = [&] {
        fs::remove_all(toml);
        auto made = create("Other", "pw2");
        m_app->invoke("user_switch", input({{"userId", id}, {"passphrase", "pw"}}));
        fs::remove(toml);
        fs::create_directories(toml / "blocker");
        return made["id"].get<std::string>();
    }();
    const auto earlier_expiry = config().general.auto_lock_at;
    EXPECT_EQ(m_app->invoke("user_switch", input({{"userId", other}, {"passphrase", "pw2"}})).text,
              error_text("E_CONFIG", "Save failed: Failed to write config to \"" + toml.string() + "\""));
    EXPECT_EQ(data_json(m_app->invoke("signer_status"))["isLocked"], true);
    EXPECT_EQ(m_app->state().signer_service->current_user_id(), other);
    EXPECT_EQ(config().active_user_id, id);
    EXPECT_EQ(config().general.auto_lock_at, earlier_expiry);
    EXPECT_FALSE(data_json(m_app->invoke("user_current"))["isAuthenticated"].get<bool>());

    // A failed delete keeps the account, its folder and its keystore; a failed logout keeps it active.
    EXPECT_EQ(message_of(m_app->invoke(
                  "user_delete", request({{"userId", other}, {"passphrase", "pw2"}, {"confirm", true}}))),
              "Save failed: Failed to write config to \"" + toml.string() + "\"");
    EXPECT_TRUE(fs::exists(user_dir(other) / "keystore.dat"));
    EXPECT_EQ(config().users.size(), 2u);
    EXPECT_FALSE(m_app->invoke("user_logout").ok);
    EXPECT_EQ(config().active_user_id, id);
}

TEST_F(UserCommands, UnlockPeriodsOfCreationAndLogin) {
    // A new account opens for the configured period, not a fixed one.
    m_app->state().config_manager->write()->config().general.auto_lock_minutes = 40;
    const auto created_at = std::chrono::system_clock::now();
    const std::string id = create("A", "right")["id"];
    EXPECT_EQ(logged("Scheduling auto-lock in 40 minutes"), 1u);
    EXPECT_EQ(logged("Scheduling auto-lock in 15 minutes"), 0u);
    // And reports the end that period gives.
    auto created_ends = parse_rfc3339(config().general.auto_lock_at.value_or(""));
    ASSERT_TRUE(created_ends);
    EXPECT_GE(*created_ends + std::chrono::milliseconds(1), created_at + std::chrono::minutes(40));
    EXPECT_LE(*created_ends, std::chrono::system_clock::now() + std::chrono::minutes(40));

    // A login may name the period the pages keep; the session then ends after that period.
    const auto before = std::chrono::system_clock::now();
    auto switched = data_json(m_app->invoke(
        "user_switch", input({{"userId", id}, {"passphrase", "right"}, {"timeoutMinutes", 45}})));
    EXPECT_EQ(logged("Scheduling auto-lock in 45 minutes"), 1u);
    auto expires = parse_rfc3339(switched["sessionExpiresAt"].get<std::string>());
    ASSERT_TRUE(expires);
    EXPECT_GE(*expires, before + std::chrono::minutes(45));
    EXPECT_LE(*expires, std::chrono::system_clock::now() + std::chrono::minutes(45));
}

TEST_F(UserCommands, AUserIdFromTheFileIsNeverJoinedToAPath) {
    // Profiles whose ids are not of the application's form, as a hand-edited config.toml may hold.
    const std::string id = create("Real", "pw")["id"];
    m_app->invoke("user_logout");
    const auto outside = m_home.path() / "x";
    fs::create_directories(outside);
    test::write_text(outside / "keystore.dat", test::read_text(user_dir(id) / "keystore.dat"));
    for (const std::string& bad :
         std::vector<std::string>{"../../../x", "usr_" + std::string(32, 'A'), "usr_0", id + "/"}) {
        {
            auto manager = m_app->state().config_manager->write();
            manager->config().users.push_back(UserProfile{bad, "Bad", "B", "c", "c"});
        }
        test::LogCapture::instance()->clear();
        auto answer = m_app->invoke("user_switch", input({{"userId", bad}, {"passphrase", "pw"}}));
        EXPECT_EQ(answer.text, signer_error("User '" + bad + "' non valido")) << bad;
        EXPECT_EQ(logged("not an id this application makes"), 1u) << bad;
        EXPECT_EQ(m_app->state().signer_service->current_user_id(), id);
    }
    // On the next start the file's ids are named in a warning.
    ASSERT_TRUE(m_app->state().config_manager->write()->save().is_ok());
    test::LogCapture::instance()->clear();
    m_app.reset();
    m_app = std::make_unique<App>();
    EXPECT_EQ(logged("in config.toml is not one this application makes: refused"), 4u);
}

TEST_F(UserCommands, AWrongPassphraseReachesNothingOfTheAccount) {
    // B's chat, made while B is open; then A, made last, is the open account. B's strong profile
    // makes each wrong attempt last a while.
    const std::string b = create("B", "b pass", {{"securityProfile", "strong"}})["id"];
    const std::string b_chat = Json::parse(m_app->invoke("chat_create_session").text)["id"];
    ASSERT_TRUE(m_app->invoke("chat_rename_session", {{"sessionId", b_chat}, {"title", "B only"}}).ok);
    const std::string a = create("A", "a pass")["id"];
    const std::string a_chat = Json::parse(m_app->invoke("chat_create_session").text)["id"];
    auto listed_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& item : Json::parse(m_app->invoke("chat_list_sessions").text))
            ids.push_back(item["id"]);
        return ids;
    };
    ASSERT_EQ(listed_ids(), std::vector<std::string>{a_chat});
    const auto a_key = data_json(m_app->invoke("signer_get_pubkey"))["pubkey"];

    // Two wrong switches and two wrong deletes (four counted failures, under the limit of five),
    // each tried while the chat commands run on.
    const std::vector<std::pair<std::string, Json>> attempts = {
        {"user_switch", input({{"userId", b}, {"passphrase", "wrong"}})},
        {"user_delete", request({{"userId", b}, {"passphrase", "wrong"}, {"confirm", true}})},
        {"user_switch", input({{"userId", b}, {"passphrase", "wrong"}})},
        {"user_delete", request({{"userId", b}, {"passphrase", "wrong"}, {"confirm", true}})},
    };
    for (const auto& [command, args] : attempts) {
        SCOPED_TRACE(command);
        std::atomic<bool> running{true};
        auto attempt = std::async(std::launch::async, [&, command = command, args = args] {
            auto answer = m_app->invoke(command, args);
            running = false;
            return answer;
        });
        std::size_t rounds = 0;
        while (running) {
            // A's chat until the attempt ends A's session, then none: never B's.
            const auto listed = listed_ids();
            EXPECT_TRUE(listed.empty() || listed == std::vector<std::string>{a_chat});
            EXPECT_FALSE(m_app->invoke("chat_get_session", {{"sessionId", b_chat}}).ok);
            EXPECT_FALSE(
                m_app->invoke("chat_rename_session", {{"sessionId", b_chat}, {"title", "taken"}}).ok);
            EXPECT_FALSE(m_app->invoke("chat_delete_session", {{"sessionId", b_chat}}).ok);
            ++rounds;
        }
        EXPECT_FALSE(attempt.get().ok);
        EXPECT_GT(rounds, 0u);
        // A stays active but its session is over; the signer stands on B, locked: no account is
        // open, and A opens again only with its own passphrase.
        EXPECT_EQ(m_app->state().signer_service->current_user_id(), b);
        EXPECT_FALSE(m_app->invoke("signer_get_pubkey").ok);
        EXPECT_EQ(config().active_user_id, a);
        EXPECT_TRUE(listed_ids().empty());
    }
    EXPECT_EQ(logged("Failed unlock attempt 4/5 for 'global_unlock'"), 1u);
    ASSERT_TRUE(m_app->invoke("user_switch", input({{"userId", a}, {"passphrase", "a pass"}})).ok);
    EXPECT_EQ(data_json(m_app->invoke("signer_get_pubkey"))["pubkey"], a_key);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{a_chat});

    // B's chat is as B left it.
    ASSERT_TRUE(m_app->invoke("user_switch", input({{"userId", b}, {"passphrase", "b pass"}})).ok);
    auto kept = Json::parse(m_app->invoke("chat_get_session", {{"sessionId", b_chat}}).text);
    EXPECT_EQ(kept["title"], "B only");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{b_chat});
}

// Whatever a switch, or a delete of another account, comes to, the session that was open is over:
// the signer stands where the attempt left it, locked, no account's chats are reachable, and the
// earlier account opens again only with its own passphrase. A delete takes the account's chats.
TEST_F(UserCommands, ASwitchOrADeleteOfAnotherAccountEndsTheOpenSession) {
    const std::string a = create("A", "a pass")["id"];
    const std::string a_chat = Json::parse(m_app->invoke("chat_create_session").text)["id"];
    const auto chats = m_home.config_dir() / "chat_sessions";
    auto listed = [&] { return Json::parse(m_app->invoke("chat_list_sessions").text).size(); };
    struct Case {
        const char* name;
        const char* command;
        bool right_passphrase;
        bool keystore_missing;
        bool signer_moves;  // to the other account; else it stays on A
    };
    for (const Case c : {Case{"a wrong passphrase at a switch", "user_switch", false, false, true},
                         Case{"a missing keystore at a switch", "user_switch", true, true, false},
                         Case{"a wrong passphrase at a delete", "user_delete", false, false, true},
                         Case{"a delete", "user_delete", true, false, true}}) {
        SCOPED_TRACE(c.name);
        const std::string b = create("B", "b pass")["id"];
        ASSERT_TRUE(m_app->invoke("chat_create_session").ok);
        // The store writes behind the command's answer.
        ASSERT_TRUE(test::wait_until([&] { return fs::is_directory(chats / b); }));
        ASSERT_TRUE(m_app->invoke("user_switch", input({{"userId", a}, {"passphrase", "a pass"}})).ok);
        ASSERT_EQ(listed(), 1u);
        const auto keystore = user_dir(b) / "keystore.dat";
        if (c.keystore_missing) fs::rename(keystore, m_home.path() / "aside");

        const std::string passphrase = c.right_passphrase ? "b pass" : "wrong";
        const bool deleting = std::string(c.command) == "user_delete";
        auto answer =
            deleting ? m_app->invoke(c.command,
                                     request({{"userId", b}, {"passphrase", passphrase}, {"confirm", true}}))
                     : m_app->invoke(c.command, input({{"userId", b}, {"passphrase", passphrase}}));
        const bool deleted = deleting && c.right_passphrase;
        EXPECT_EQ(answer.ok, deleted) << answer.text;

        auto current = data_json(m_app->invoke("user_current"));
        EXPECT_EQ(current["activeUser"]["id"], a);
        EXPECT_EQ(current["isAuthenticated"], false);
        EXPECT_EQ(m_app->state().signer_service->current_user_id(), c.signer_moves ? b : a);
        EXPECT_TRUE(m_app->state().signer_service->is_locked());
        EXPECT_EQ(listed(), 0u);
        EXPECT_EQ(fs::exists(user_dir(b)), !deleted);
        EXPECT_EQ(fs::exists(chats / b), !deleted);
        EXPECT_TRUE(fs::exists(chats / a / (a_chat + ".json")));
        if (c.keystore_missing) fs::rename(m_home.path() / "aside", keystore);

        ASSERT_TRUE(m_app->invoke("user_switch", input({{"userId", a}, {"passphrase", "a pass"}})).ok);
        EXPECT_EQ(listed(), 1u);
    }
    // The deleted account's chats stay gone after a restart; the others are kept.
    m_app.reset();
    m_app = std::make_unique<App>();
    ASSERT_TRUE(m_app->invoke("user_switch", input({{"userId", a}, {"passphrase", "a pass"}})).ok);
    EXPECT_EQ(listed(), 1u);
    EXPECT_EQ(config().users.size(), 4u);
}

// The session user_create opens reports the end its own timer keeps: once the auto-lock has
// locked it, that end is not in the future, whatever an earlier login had written.
TEST_F(UserCommands, ACreatedSessionEndsWhenItsAutoLockLocksIt) {
    signer::SignerService::Options options;
    options.minute = std::chrono::milliseconds(200);
    m_app->state().signer_service =
        signer::SignerService::new_with_dir(m_home.config_dir(), m_app->runtime(), options);
    const std::string a = create("A", "a pass")["id"];
    ASSERT_TRUE(
        m_app->invoke("user_switch", input({{"userId", a}, {"passphrase", "a pass"}, {"timeoutMinutes", 45}}))
            .ok);
    m_app->state().config_manager->write()->config().general.auto_lock_minutes = 0;
    create("B", "b pass");
    ASSERT_TRUE(test::wait_until([&] { return m_app->state().signer_service->is_locked(); }));
    auto current = data_json(m_app->invoke("user_current"));
    EXPECT_EQ(current["isAuthenticated"], false);
    const auto ends = parse_rfc3339(current["sessionExpiresAt"].get<std::string>());
    ASSERT_TRUE(ends);
    EXPECT_LE(*ends, std::chrono::system_clock::now());
}

TEST_F(UserCommands, SwitchRequestArrayForms) {
    const std::string id = create("A", "right")["id"];
    struct Case {
        Json record;
        const char* error;  // nullptr: switches
    };
    const Case cases[] = {
        {Json::array({id, "right"}), nullptr},
        {Json::array({id, "right", nullptr}), nullptr},
        {Json::array({id, "right", 45}), nullptr},
        {Json::array({id}), "invalid length 1, expected struct SwitchUserRequest with 3 elements"},
        {Json::array({id, "right", 45, 1}), "invalid length 4, expected fewer elements in array"},
        {Json::array({id, "right", "45"}), "invalid type: string \"45\", expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.dump());
        auto answer = m_app->invoke("user_switch", input(c.record));
        if (c.error == nullptr) {
            EXPECT_EQ(data_json(answer)["activeUser"]["id"], id);
        } else {
            EXPECT_EQ(answer.text,
                      Json(std::string("invalid args `input` for command `user_switch`: ") + c.error).dump());
        }
    }
    EXPECT_EQ(logged("Scheduling auto-lock in 45 minutes"), 1u);
}

TEST(UserPaths, AvatarsAndDates) {
    struct Case {
        const char* name;
        const char* avatar;
    };
    for (const auto& c :
         {Case{"", "U"}, Case{"anna", "A"}, Case{"\u00e9", "\u00c9"}, Case{"\u00df", "SS"},
          Case{"\xef\xac\x81x", "FI"}, Case{"1a", "1"}, Case{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}})
        EXPECT_EQ(commands::avatar_of(c.name), c.avatar) << c.name;

    const auto now = *parse_rfc3339("2026-12-16T06:15:18.123+00:00");
    EXPECT_EQ(rfc3339_after_minutes(now, 0), "2026-12-16T06:15:18.123+00:00");
    EXPECT_EQ(rfc3339_after_minutes(now, 30), "2026-12-16T06:45:18.123+00:00");
    // Beyond the clock's own range (the year 2262) but inside a thousand years.
    EXPECT_EQ(rfc3339_after_minutes(now, 999ull * 365 * 24 * 60), "3025-04-18T06:15:18.123+00:00");
    EXPECT_FALSE(rfc3339_after_minutes(now, 18446744073709551615ull).has_value());

    EXPECT_EQ(commands::user_keystore_path("/base", "usr_1"), fs::path("/base/users/usr_1/keystore.dat"));
}

}  // namespace dravik
