// The paranoid profile against a real Secret Service: each test that needs one runs itself again
// inside a private D-Bus session with an unlocked gnome-keyring (see support.h).

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app_harness.h"
#include "commands/table.h"
#include "config/config.h"
#include "ipc/dispatcher.h"
#include "signer/keystore.h"
#include "signer/service.h"
#include "signer_support.h"

using namespace dravik;
using namespace dravik::signer;
using namespace std::chrono_literals;

namespace {

// Gives "Suite.Name", for example "CredentialStore.MissingSecretServiceIsAnInitError", which tells
// the session runner which test to repeat. Call it only from a running test: outside one,
// current_test_info() is null.
std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// True when the body should run here; otherwise the test has run in a keyring session child.
bool inside_keyring_session() {
    // This check ends the recursion: the child finds itself in the session and goes on to the body
    // instead of starting another child.
    if (test::in_secret_service_session()) return true;
    // Being an EXPECT, a failing child marks the outer test as failed, and the function still
    // returns false so that the body is skipped here.
    EXPECT_EQ(test::run_in_secret_service_session(current_test_name()), 0)
        << "the keyring session run failed";
    return false;
}

// The same with a Secret Service that never answers.
bool inside_silent_session() {
    // A separate check from the keyring one, because the two kinds of session are not
    // interchangeable: a test body written for one would fail in the other.
    if (test::in_silent_secret_service_session()) return true;
    EXPECT_EQ(test::run_in_silent_secret_service_session(current_test_name()), 0)
        << "the silent Secret Service session run failed";
    return false;
}

// A phrase with a valid checksum, so a restore gets past the phrase check and reaches the
// credential store, where these tests want it to fail.
const std::string kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

}  // namespace

TEST(CredentialStore, ParanoidCreationStoresThePassphrase) {
    if (!inside_keyring_session()) return;
    Keystore keystore;
    auto made = keystore.create_new("paranoid pass", SecurityProfile::Paranoid);
    ASSERT_TRUE(made.is_ok()) << made.error().display();
    EXPECT_EQ(made.value().metadata.profile, "paranoid");
    EXPECT_TRUE(made.value().metadata.uses_os_keyring);
    // The public key is part of the service name, so two paranoid keystores do not overwrite each
    // other's item.
    const std::string service = "quorvel-dravik-paranoid-" + made.value().pubkey.to_base58();
    EXPECT_EQ(keystore.os_keyring_service(), service);
    EXPECT_EQ(test::lookup_secret(service, "quorvel-passphrase"), "paranoid pass");
    // The message is expected exactly once, with the full service name in it. The last count makes
    // sure the passphrase itself is not logged; the service name does not trip it, since there
    // "paranoid" is followed by a dash.
    EXPECT_EQ(test::LogCapture::instance()->count(
                  "Salvataggio passphrase in OS keyring (service: " + service + ")"),
              1u);
    EXPECT_EQ(test::LogCapture::instance()->count("Passphrase salvata nel keyring"), 1u);
    EXPECT_EQ(test::LogCapture::instance()->count("paranoid pass"), 0u);

    // The record keeps the service name; a later standard creation on the same keystore keeps it.
    auto again = keystore.create_new("plain", SecurityProfile::Standard);
    ASSERT_TRUE(again.is_ok());
    // The name still contains the first creation's public key, although the keystore has been
    // created anew since.
    EXPECT_EQ(keystore.os_keyring_service(), service);
    EXPECT_NE(keystore.to_file_text().find("\"osKeyringService\": \"" + service + "\""), std::string::npos);

    // Writing the same service again replaces the item.
    ASSERT_TRUE(keystore.save_to_keyring(service, "second").is_ok());
    EXPECT_EQ(test::lookup_secret(service, "quorvel-passphrase"), "second");
}

TEST(CredentialStore, RefusedWriteLeavesTheKeystoreAsItWas) {
    if (!inside_keyring_session()) return;
    // The real service refuses an item for a collection that does not exist.
    Keystore keystore(secret_service_store("/org/freedesktop/secrets/collection/does_not_exist"));
    // The standard profile does not write to the credential store, so this succeeds with the bad
    // collection and gives the keystore a state that the refused call could damage.
    ASSERT_TRUE(keystore.create_new("first", SecurityProfile::Standard).is_ok());
    // The file text covers the stored record and the held key covers the unlocked state; both are
    // compared after the refusal.
    const auto before = keystore.to_file_text();
    const auto held = keystore.held_pubkey();

    auto refused = keystore.create_new("second", SecurityProfile::Paranoid);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().kind(), SignerError::Kind::Encryption);
    // rfind with position 0 is a "starts with" test, as the service's own wording follows the
    // prefix. "Keyring write" sets this apart from "Keyring init", which is reported when the
    // store cannot be opened.
    EXPECT_EQ(refused.error().display().rfind("Encryption error: Keyring write: ", 0), 0u)
        << refused.error().display();
    // So create_new may replace record, key and profile only once the store has accepted the
    // passphrase. Otherwise a refusal would leave a keystore without its stored passphrase and
    // with the former key gone.
    EXPECT_EQ(keystore.to_file_text(), before);
    EXPECT_EQ(keystore.held_pubkey(), held);
    EXPECT_EQ(keystore.security_profile(), SecurityProfile::Standard);
}

TEST(CredentialStore, MissingSecretServiceIsAnInitError) {
    // No bus at all: the store cannot be opened.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the pointer from getenv. The pointer is kept too,
    // as it tells an unset variable from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dravik-test-bus", 1);
    Keystore keystore;
    auto refused = keystore.create_new("pw", SecurityProfile::Paranoid);
    // Restored before the first ASSERT: an early return would otherwise leave the bad address to
    // later tests in this process.
    if (old)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().display().rfind("Encryption error: Keyring init: ", 0), 0u)
        << refused.error().display();
    EXPECT_FALSE(keystore.has_data());
    EXPECT_FALSE(keystore.is_unlocked());
}

TEST(CredentialStore, ParanoidProfileThroughTheDispatcher) {
    if (!inside_keyring_session()) return;
    // Declared before the app, so the app is destroyed first, while the temporary home still
    // exists.
    dravik::testing::TempHome home;
    dravik::testing::App app;
    auto init = app.invoke("signer_init",
                           {{"input", {{"passphrase", "paranoid one"}, {"securityProfile", "paranoid"}}}});
    ASSERT_TRUE(init.ok) << init.text;
    // The ordered form keeps the members in reply order, which the text comparison of the metadata
    // below relies on.
    const auto data = init.ordered()["data"];
    EXPECT_EQ(
        data["metadata"].dump(),
        R"({"profile":"paranoid","algorithm":"Argon2id (max) + AES-256-GCM + Keychain","memoryKb":262144,"iterations":5,"usesOsKeyring":true})");
    const std::string service = "quorvel-dravik-paranoid-" + data["pubkey"].get<std::string>();
    EXPECT_EQ(test::lookup_secret(service, "quorvel-passphrase"), "paranoid one");

    auto user = app.invoke(
        "user_create",
        {{"input", {{"displayName", "P"}, {"passphrase", "paranoid two"}, {"securityProfile", "paranoid"}}}});
    ASSERT_TRUE(user.ok) << user.text;
    const std::string id = user.value()["data"]["id"];
    const auto file = test::read_text(home.config_dir() / "users" / id / "keystore.dat");
    const auto record = nlohmann::json::parse(file);
    EXPECT_EQ(record["securityProfile"], "paranoid");
    // Taken from the saved record and not computed, since this name is what leads from the file to
    // the stored passphrase. It is then checked against the public key in the same record.
    const std::string user_service = record["osKeyringService"];
    EXPECT_EQ(user_service, "quorvel-dravik-paranoid-" + record["pubkey"].get<std::string>());
    EXPECT_EQ(test::lookup_secret(user_service, "quorvel-passphrase"), "paranoid two");
}

TEST(CredentialStore, AServiceThatNeverAnswersFailsWithinTheBound) {
    if (!inside_silent_session()) return;
    // Short bounds keep the test quick. They also appear in the error text: 300 ms is written as
    // "0.3 s".
    Keystore keystore(secret_service_store({}, SecretServiceTimeouts{300ms, 300ms}));
    const auto started = std::chrono::steady_clock::now();
    auto refused = keystore.create_new("pw", SecurityProfile::Paranoid);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().display(),
              "Encryption error: Keyring init: the Secret Service did not answer within 0.3 s");
    EXPECT_FALSE(keystore.has_data());
    // The key derivation and the bound, far below the 25 s that D-Bus itself would wait.
    EXPECT_LT(took, 20s);

    // The signer's other calls go on while a restore waits on the service.
    dravik::testing::TempHome home;
    // No app runs in this part, so the test makes the directory itself before handing it to the
    // service.
    std::filesystem::create_directories(home.config_dir());
    runtime::Runtime runtime;
    SignerService::Options options;
    // A longer bound than above, to leave time for the reads below while the restore is still
    // pending.
    options.credential_store = secret_service_store({}, SecretServiceTimeouts{3s, 3s});
    auto service = SignerService::new_with_dir(home.config_dir(), runtime, options);
    ASSERT_TRUE(service->create_keystore("first", SecurityProfile::Standard).is_ok());
    const auto first = service->get_public_key().value();
    // launch::async forces a thread of its own; a deferred task would not start before get(). If
    // an ASSERT returns early, the future's destructor waits for the task, and the service,
    // declared earlier, outlives it.
    auto restoring = std::async(std::launch::async, [&] {
        return service->restore_keystore(kPhrase, "second", SecurityProfile::Paranoid);
    });
    ASSERT_TRUE(test::wait_until(
        [] { return test::LogCapture::instance()->count("Salvataggio passphrase in OS keyring") > 0; }));
    EXPECT_TRUE(service->has_data());
    EXPECT_TRUE(service->is_unlocked());
    EXPECT_EQ(service->get_public_key().value(), first);
    EXPECT_TRUE(service->lock().is_ok());
    // A wait of zero only polls. "timeout" means the restore is still running, so none of the
    // calls above had to wait for its end.
    EXPECT_EQ(restoring.wait_for(0s), std::future_status::timeout) << "the reads waited for the restore";
    auto restored = restoring.get();
    ASSERT_TRUE(restored.is_error());
    EXPECT_EQ(restored.error().display(),
              "Encryption error: Keyring init: the Secret Service did not answer within 3 s");
    // The signer was locked in the meantime, so the stored key is compared: the failed restore
    // must not have replaced it.
    EXPECT_EQ(service->stored_public_key(), first);
}

TEST(CredentialStore, CommandsAnswerWhileTheServiceDoesNot) {
    if (!inside_silent_session()) return;
    dravik::testing::TempHome home;
    dravik::testing::App app;
    // Shared with the callback, which keeps the promise alive even if the test returns early and
    // the reply arrives later.
    auto restore_reply = std::make_shared<std::promise<ipc::Reply>>();
    auto restored = restore_reply->get_future();
    ASSERT_TRUE(app.dispatcher().dispatch(ipc::Call{
        "signer_restore_from_seed",
        {{"input", {{"mnemonic", kPhrase}, {"passphrase", "paranoid"}, {"securityProfile", "paranoid"}}}},
        [restore_reply](ipc::Reply reply) { restore_reply->set_value(std::move(reply)); }}));
    // Waiting for this log line makes sure the restore has reached the credential store before the
    // status is asked for; earlier, a quick status would prove little.
    ASSERT_TRUE(test::wait_until(
        [] { return test::LogCapture::instance()->count("Salvataggio passphrase in OS keyring") > 0; }));
    auto status = app.invoke("signer_status");
    EXPECT_TRUE(status.ok) << status.text;
    EXPECT_EQ(restored.wait_for(0s), std::future_status::timeout) << "the status waited for the restore";
    // The application's own bound.
    ASSERT_EQ(restored.wait_for(60s), std::future_status::ready);
    const auto reply = restored.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.json.find("Encryption error: Keyring init: the Secret Service did not answer within 5 s"),
              std::string::npos)
        << reply.json;
    // The failed restore was the first attempt to make a key in this home, so the signer must
    // still report that it has none.
    EXPECT_EQ(nlohmann::json::parse(app.invoke("signer_status").text)["data"]["status"], "uninitialized");

    // An account is not made, and nothing of it is left.
    auto created = app.invoke(
        "user_create",
        {{"input", {{"displayName", "P"}, {"passphrase", "paranoid"}, {"securityProfile", "paranoid"}}}});
    EXPECT_FALSE(created.ok);
    EXPECT_NE(created.text.find(
                  "Create keystore failed: Encryption error: Keyring init: the Secret Service did not "
                  "answer within 5 s"),
              std::string::npos)
        << created.text;
    // Checked in the configuration and below on disk, as an account made halfway could remain in
    // either. The users directory may be absent or empty.
    EXPECT_TRUE(app.state().config_manager->read()->config().users.empty());
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(home.config_dir() / "users", ec) ||
                std::filesystem::is_empty(home.config_dir() / "users", ec));
}
