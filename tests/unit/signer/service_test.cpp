#include "signer/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "signer_support.h"
#include "temp_home.h"

using namespace dravik;
using namespace dravik::signer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kRateText = "Keystore locked: Troppi tentativi falliti. Riprova tra ";

// A clock that moves only when the test says so.
struct ManualClock {
    std::shared_ptr<std::atomic<SignerService::Clock::rep>> ticks =
        std::make_shared<std::atomic<SignerService::Clock::rep>>(
            SignerService::Clock::now().time_since_epoch().count());
    std::function<SignerService::Clock::time_point()> function() const {
        auto t = ticks;
        return [t] { return SignerService::Clock::time_point(SignerService::Clock::duration(t->load())); };
    }
    void advance(SignerService::Clock::duration d) { ticks->fetch_add(d.count()); }
};

class SignerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_home.config_dir());
        test::LogCapture::instance()->clear();
    }

    std::shared_ptr<SignerService> make(SignerService::Clock::duration minute = 1min) {
        SignerService::Options options;
        options.now = m_clock.function();
        options.minute = minute;
        return SignerService::new_with_dir(m_home.config_dir(), m_runtime, options);
    }

    fs::path master() const { return m_home.config_dir() / "master_keystore.dat"; }
    std::size_t logged(const std::string& text) { return test::LogCapture::instance()->count(text); }

    dravik::testing::TempHome m_home;
    runtime::Runtime m_runtime;
    ManualClock m_clock;
};

}  // namespace

TEST_F(SignerServiceTest, CreatedKeystoreUnlocksAfterRestart) {
    std::string pubkey;
    {
        auto service = make();
        EXPECT_FALSE(service->has_data());
        EXPECT_TRUE(service->is_locked());
        auto created = service->create_keystore("s3cret", SecurityProfile::Standard);
        ASSERT_TRUE(created.is_ok()) << created.error().display();
        pubkey = created.value().pubkey.to_base58();
        EXPECT_TRUE(service->is_unlocked());
        EXPECT_EQ(service->get_public_key().value().to_base58(), pubkey);
    }
    EXPECT_EQ(test::mode_of(master()), 0600u);
    EXPECT_FALSE(fs::exists(m_home.config_dir() / "master_keystore.tmp"));
    EXPECT_EQ(
        logged("Keystore persisted to \"" + (m_home.config_dir() / "master_keystore.tmp").string() + "\""),
        1u);
    EXPECT_EQ(logged("Keystore saved to \"" + master().string() + "\""), 1u);
    EXPECT_EQ(logged("Scheduling auto-lock in 15 minutes"), 1u);

    auto restarted = make();
    EXPECT_EQ(logged("Legacy keystore found at \"" + master().string() + "\""), 1u);
    EXPECT_TRUE(restarted->has_data());
    EXPECT_TRUE(restarted->is_locked());
    EXPECT_EQ(restarted->stored_public_key()->to_base58(), pubkey);
    // The stored key is known, but the public key of a locked keystore is refused.
    EXPECT_EQ(restarted->get_public_key().error().display(), "Keystore locked: Keystore is locked");
    ASSERT_TRUE(restarted->unlock("s3cret", 15).is_ok());
    EXPECT_EQ(restarted->get_keypair().value().pubkey().to_base58(), pubkey);
}

TEST_F(SignerServiceTest, DamagedMasterFileStartsEmptyAndStaysOnDisk) {
    test::write_text(master(), "{\"salt\": [1, 2");
    auto service = make();
    EXPECT_FALSE(service->has_data());
    EXPECT_EQ(logged("Failed to load legacy keystore: Validation error: Corrupt keystore file: "), 1u);
    EXPECT_EQ(test::read_text(master()), "{\"salt\": [1, 2");

    // Saving an empty keystore is refused and the damaged file stays until a real save.
    auto refused = service->save_keystore();
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().display(), "Keypair not found");
    EXPECT_EQ(logged("No encrypted data to save — refusing to overwrite with empty keystore"), 1u);
    EXPECT_EQ(test::read_text(master()), "{\"salt\": [1, 2");
    ASSERT_TRUE(service->create_keystore("pw", SecurityProfile::Standard).is_ok());
    EXPECT_NE(test::read_text(master()), "{\"salt\": [1, 2");
}

TEST_F(SignerServiceTest, RateLimitFiveFailuresInFiveMinutes) {
    auto service = make();
    ASSERT_TRUE(service->create_keystore("right", SecurityProfile::Standard).is_ok());
    ASSERT_TRUE(service->lock().is_ok());

    for (int i = 1; i <= 5; ++i) {
        auto failed = service->unlock("wrong", 15);
        ASSERT_TRUE(failed.is_error());
        EXPECT_EQ(failed.error().display(), "Invalid passphrase");
        EXPECT_EQ(logged("Failed unlock attempt " + std::to_string(i) + "/5 for 'global_unlock'"), 1u);
        m_clock.advance(10s);
    }
    // The sixth is refused even with the right passphrase; the seconds count from the first failure.
    test::LogCapture::instance()->clear();
    auto refused = service->unlock("right", 15);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().display(), kRateText + "250 secondi.");
    EXPECT_EQ(logged("Rate limit hit for 'global_unlock': 250s remaining"), 1u);
    EXPECT_EQ(logged("Attempting to unlock"), 0u);   // no derivation for a refused attempt
    EXPECT_EQ(logged("Failed unlock attempt"), 0u);  // and it is not counted
    EXPECT_TRUE(service->is_locked());
    m_clock.advance(249s);
    EXPECT_EQ(service->unlock("right", 15).error().display(), kRateText + "1 secondi.");

    // At 300 seconds the window is over: a wrong passphrase starts a new count at 1.
    m_clock.advance(1s);
    EXPECT_EQ(service->unlock("wrong", 15).error().display(), "Invalid passphrase");
    EXPECT_EQ(logged("Failed unlock attempt 1/5 for 'global_unlock'"), 1u);
    // Four failures then a success clear the count; five more are needed for a refusal.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(service->unlock("wrong", 15).is_error());
    ASSERT_TRUE(service->unlock("right", 15).is_ok());
    EXPECT_EQ(logged("Unlock successful, clearing rate limit attempts"), 1u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(service->unlock("wrong", 15).error().display(), "Invalid passphrase");
    EXPECT_EQ(service->unlock("wrong", 15).error().display().rfind(kRateText, 0), 0u);
}

TEST_F(SignerServiceTest, RateLimitWindowRunsFromTheFirstFailure) {
    auto service = make();
    // An empty keystore fails with "Keypair not found", and that counts as well.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(service->unlock("x", 15).error().display(), "Keypair not found");
        m_clock.advance(1h);
    }
    EXPECT_EQ(service->unlock("x", 15).error().display(), "Keypair not found");
    EXPECT_EQ(logged("Failed unlock attempt 5/5"), 1u);
    // Five failures, but the first lies hours back: the next attempt is tried and starts anew.
    EXPECT_EQ(service->unlock("x", 15).error().display(), "Keypair not found");
    EXPECT_EQ(logged("Failed unlock attempt 1/5"), 2u);
}

TEST_F(SignerServiceTest, ParallelWrongUnlocksMakeExactlyFiveAttempts) {
    auto service = make();
    ASSERT_TRUE(service->create_keystore("right", SecurityProfile::Standard).is_ok());
    ASSERT_TRUE(service->lock().is_ok());
    test::LogCapture::instance()->clear();

    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 20; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            auto r = service->unlock("wrong", 15);
            return r.is_error() ? r.error().display() : std::string("unlocked");
        }));
    int invalid = 0;
    int refused = 0;
    for (auto& f : results) {
        auto text = f.get();
        if (text == "Invalid passphrase")
            ++invalid;
        else if (text.rfind(kRateText, 0) == 0)
            ++refused;
    }
    EXPECT_EQ(invalid, 5);
    EXPECT_EQ(refused, 15);
    EXPECT_EQ(logged("Attempting to unlock Keystore"), 5u);
    EXPECT_EQ(logged("Failed unlock attempt 5/5"), 1u);
    EXPECT_EQ(logged("Failed unlock attempt 6/5"), 0u);
}

TEST_F(SignerServiceTest, AutoLockFiresAtTheEarliestRunningDeadline) {
    // One "minute" of 40 ms keeps the test short; the timers run on the real runtime.
    auto service = make(40ms);
    ASSERT_TRUE(service->create_keystore("pw", SecurityProfile::Standard, 10000).is_ok());
    ASSERT_TRUE(service->unlock("pw", 1).is_ok());
    ASSERT_TRUE(service->unlock("pw", 10000).is_ok());  // displaces, does not stop, the 1-minute timer
    EXPECT_TRUE(test::wait_until([&] { return service->is_locked(); }));
    EXPECT_EQ(logged("Auto-lock timer expired, locking keystore"), 1u);

    // An aborted timer never fires: lock, then unlock for long; wait past the aborted deadline
    // (25 "minutes", one second, leave ample time for the lock to come first).
    ASSERT_TRUE(service->unlock("pw", 25).is_ok());
    ASSERT_TRUE(service->lock().is_ok());
    EXPECT_EQ(logged("Cancelling existing auto-lock timer"), 1u);
    ASSERT_TRUE(service->unlock("pw", 10000).is_ok());
    std::atomic<bool> passed{false};
    auto marker = m_runtime.after(1200ms, [&] { passed = true; });
    ASSERT_TRUE(test::wait_until([&] { return passed.load(); }));
    EXPECT_TRUE(service->is_unlocked());
    EXPECT_EQ(logged("Auto-lock timer expired, locking keystore"), 1u);

    // Zero minutes: the auto-lock follows at once.
    ASSERT_TRUE(service->unlock("pw", 0).is_ok());
    EXPECT_TRUE(test::wait_until([&] { return service->is_locked(); }));
}

TEST_F(SignerServiceTest, UserSwitchAndUserKeystores) {
    auto service = make();
    ASSERT_TRUE(service->create_keystore("master", SecurityProfile::Standard).is_ok());
    const auto master_key = service->stored_public_key();

    ASSERT_TRUE(service->switch_to_user("usr_a").is_ok());
    EXPECT_EQ(service->current_user_id(), "usr_a");
    EXPECT_EQ(service->keystore_path(), m_home.config_dir() / "users" / "usr_a" / "keystore.dat");
    EXPECT_FALSE(service->has_data());
    EXPECT_TRUE(service->is_locked());
    EXPECT_EQ(logged("Switching keystore to user 'usr_a'"), 1u);

    // A user keystore is written in its own folder, owner-only.
    auto restored = service->restore_keystore_for_user(
        "usr_b", "legal winner thank year wave sausage worth useful legal winner thank yellow", "pw",
        SecurityProfile::Standard);
    ASSERT_TRUE(restored.is_ok()) << restored.error().display();
    const auto file = m_home.config_dir() / "users" / "usr_b" / "keystore.dat";
    EXPECT_EQ(test::mode_of(file), 0600u);
    EXPECT_EQ(test::mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(service->current_user_id(), "usr_b");
    EXPECT_TRUE(service->is_unlocked());

    // A damaged user file gives an empty keystore for that user.
    fs::create_directories(m_home.config_dir() / "users" / "usr_c");
    test::write_text(m_home.config_dir() / "users" / "usr_c" / "keystore.dat", "not json");
    ASSERT_TRUE(service->switch_to_user("usr_c").is_ok());
    EXPECT_FALSE(service->has_data());
    EXPECT_EQ(logged("Failed to load keystore for user usr_c: Validation error: Corrupt keystore file: "),
              1u);

    ASSERT_TRUE(service->switch_to_user("usr_b").is_ok());
    EXPECT_TRUE(service->is_locked());
    ASSERT_TRUE(service->unlock("pw", 15).is_ok());
    EXPECT_EQ(service->get_public_key().value(), restored.value().pubkey);
    // The master file was not touched by any of this.
    auto again = make();
    EXPECT_EQ(again->stored_public_key(), master_key);
}

TEST_F(SignerServiceTest, FailedCreationLeavesTheEarlierKeystore) {
    auto service = make();
    ASSERT_TRUE(service->create_keystore("first", SecurityProfile::Standard).is_ok());
    const auto first_key = service->get_public_key().value();
    const auto first_file = test::read_text(master());

    // A save that fails (the temporary name is taken by a folder) changes nothing.
    fs::create_directories(m_home.config_dir() / "master_keystore.tmp");
    auto unsaved = service->create_keystore("second", SecurityProfile::Standard);
    ASSERT_TRUE(unsaved.is_error());
    EXPECT_EQ(unsaved.error().kind(), SignerError::Kind::Io);
    EXPECT_EQ(service->get_public_key().value(), first_key);
    EXPECT_EQ(test::read_text(master()), first_file);
    fs::remove_all(m_home.config_dir() / "master_keystore.tmp");

    // A bad phrase changes nothing either.
    auto bad = service->restore_keystore("abandon abandon", "x", SecurityProfile::Standard);
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error().display().rfind("Validation error: Invalid mnemonic: ", 0), 0u);
    EXPECT_EQ(service->get_public_key().value(), first_key);

    // A creation refused by the rate limit changes nothing and derives nothing.
    ASSERT_TRUE(service->lock().is_ok());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(service->unlock("wrong", 15).is_error());
    test::LogCapture::instance()->clear();
    auto refused = service->create_keystore("third", SecurityProfile::Standard);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().display(), kRateText + "300 secondi.");
    EXPECT_EQ(logged("Creazione nuovo Keystore"), 0u);
    EXPECT_EQ(test::read_text(master()), first_file);
    EXPECT_EQ(service->stored_public_key(), first_key);

    // A failed user creation keeps the current user, its unlocked keystore and leaves no folder.
    m_clock.advance(300s);
    ASSERT_TRUE(service->unlock("first", 15).is_ok());
    auto no_user = service->restore_keystore_for_user("usr_x", "zoo zoo", "pw", SecurityProfile::Standard);
    ASSERT_TRUE(no_user.is_error());
    EXPECT_FALSE(service->current_user_id().has_value());
    EXPECT_TRUE(service->is_unlocked());
    EXPECT_EQ(service->get_public_key().value(), first_key);
    EXPECT_FALSE(fs::exists(m_home.config_dir() / "users" / "usr_x"));
}

TEST_F(SignerServiceTest, StatusReadsGoOnDuringAStrongUnlock) {
    auto service = make();
    ASSERT_TRUE(service->create_keystore("strong one", SecurityProfile::Strong).is_ok());
    ASSERT_TRUE(service->lock().is_ok());

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> unlocking{true};
    Clock::time_point started, ended;
    auto unlocked = std::async(std::launch::async, [&] {
        started = Clock::now();
        auto result = service->unlock("strong one", 15);
        ended = Clock::now();
        unlocking = false;
        return result.is_ok();
    });
    // Reads while the key is derived: each one answers at once instead of after the derivation.
    std::vector<std::pair<Clock::time_point, Clock::duration>> reads;
    while (unlocking) {
        const auto before = Clock::now();
        const bool has_data = service->has_data();
        reads.emplace_back(Clock::now(), Clock::now() - before);
        ASSERT_TRUE(has_data);
    }
    ASSERT_TRUE(unlocked.get());
    EXPECT_TRUE(service->is_unlocked());

    // Timed against the unlock itself, not a fixed figure: a loaded machine may pause any thread
    // (bench/signer_wait_bench measures the wait itself).
    const auto quarter = (ended - started) / 4;
    std::size_t in_the_middle = 0;
    std::vector<Clock::duration> waits;
    for (const auto& [at, took] : reads) {
        if (at > started + quarter && at < ended - quarter) ++in_the_middle;
        waits.push_back(took);
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_GT(in_the_middle, 10u);
    EXPECT_LT(waits.back(), quarter);
    EXPECT_LT(waits[waits.size() / 2], 1ms);
}

TEST_F(SignerServiceTest, AUserKeystoreIsOpenedBesideTheHeldOne) {
    auto service = make();
    ASSERT_TRUE(service->create_keystore("master", SecurityProfile::Standard).is_ok());
    const auto master_key = service->get_public_key().value();
    // Account B's file, written aside; the strong profile makes each derivation last a while.
    Keystore written;
    auto made = service->write_user_keystore(
        "usr_b", "legal winner thank year wave sausage worth useful legal winner thank yellow", "b pass",
        SecurityProfile::Strong, written);
    ASSERT_TRUE(made.is_ok()) << made.error().display();
    test::LogCapture::instance()->clear();

    // While wrong passphrases are tried on B, every read finds the signer as it was.
    std::atomic<bool> trying{true};
    auto wrong = std::async(std::launch::async, [&] {
        std::vector<std::string> errors;
        for (int i = 0; i < 3; ++i) {
            auto opened = service->open_user_keystore("usr_b", "wrong");
            errors.push_back(opened.is_error() ? opened.error().display() : "opened");
        }
        trying = false;
        return errors;
    });
    std::size_t reads = 0;
    while (trying) {
        ASSERT_FALSE(service->current_user_id().has_value());
        ASSERT_TRUE(service->is_unlocked());
        ASSERT_EQ(service->get_public_key().value(), master_key);
        ++reads;
    }
    EXPECT_EQ(wrong.get(), std::vector<std::string>(3, "Invalid passphrase"));
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(logged("Failed unlock attempt 3/5 for 'global_unlock'"), 1u);
    EXPECT_EQ(service->keystore_path(), master());

    // The right passphrase gives B's keystore, open, and still leaves the signer alone until it
    // is adopted; the count is cleared as by an unlock.
    auto opened = service->open_user_keystore("usr_b", "b pass");
    ASSERT_TRUE(opened.is_ok()) << opened.error().display();
    EXPECT_EQ(opened.value().held_pubkey(), made.value().pubkey);
    EXPECT_FALSE(service->current_user_id().has_value());
    EXPECT_EQ(service->get_public_key().value(), master_key);
    EXPECT_EQ(logged("Unlock successful, clearing rate limit attempts"), 1u);
    service->adopt_user_keystore("usr_b", opened.release_value(), 15);
    EXPECT_EQ(service->current_user_id(), "usr_b");
    EXPECT_EQ(service->get_public_key().value(), made.value().pubkey);

    // A missing or damaged file is an empty keystore: refused and counted, the signer unchanged.
    fs::create_directories(m_home.config_dir() / "users" / "usr_c");
    test::write_text(m_home.config_dir() / "users" / "usr_c" / "keystore.dat", "not json");
    for (const char* id : {"usr_c", "usr_missing"})
        EXPECT_EQ(service->open_user_keystore(id, "b pass").error().display(), "Keypair not found") << id;
    EXPECT_EQ(logged("Failed to load keystore for user usr_c: Validation error: Corrupt keystore file: "),
              1u);
    EXPECT_EQ(service->current_user_id(), "usr_b");
    EXPECT_TRUE(service->is_unlocked());

    // Under the rate limit nothing is derived, even with the right passphrase.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(service->open_user_keystore("usr_b", "wrong").is_error());
    test::LogCapture::instance()->clear();
    EXPECT_EQ(service->open_user_keystore("usr_b", "b pass").error().display().rfind(kRateText, 0), 0u);
    EXPECT_EQ(logged("Attempting to unlock"), 0u);
    EXPECT_TRUE(service->is_unlocked());
}

TEST_F(SignerServiceTest, AChangedAutoLockPeriodAppliesToTheOpenSession) {
    // One "minute" of 100 ms; the timers run on the real runtime, and an unlock's derivation
    // (up to a second on a loaded machine) stays well inside the periods below.
    auto service = make(100ms);
    // Locked: nothing is scheduled and nothing changes.
    EXPECT_FALSE(service->restart_auto_lock(1));
    ASSERT_TRUE(service->create_keystore("pw", SecurityProfile::Standard, 10000).is_ok());
    ASSERT_TRUE(service->lock().is_ok());
    EXPECT_FALSE(service->restart_auto_lock(1));
    EXPECT_EQ(logged("Auto-lock period changed"), 0u);

    // Shorter: a session opened for 10000 "minutes" locks one minute after the change.
    ASSERT_TRUE(service->unlock("pw", 10000).is_ok());
    EXPECT_TRUE(service->restart_auto_lock(1));
    EXPECT_EQ(logged("Auto-lock period changed: locking in 1 minutes"), 1u);
    EXPECT_TRUE(test::wait_until([&] { return service->is_locked(); }));

    // Longer: neither the latest timer (30) nor the one it displaced (20) locks before the new
    // period (80 "minutes", eight seconds), which then does.
    ASSERT_TRUE(service->unlock("pw", 20).is_ok());
    ASSERT_TRUE(service->unlock("pw", 30).is_ok());
    EXPECT_TRUE(service->restart_auto_lock(80));
    std::atomic<bool> passed{false};
    auto marker = m_runtime.after(4s, [&] { passed = true; });
    ASSERT_TRUE(test::wait_until([&] { return passed.load(); }));
    EXPECT_TRUE(service->is_unlocked());
    EXPECT_TRUE(test::wait_until([&] { return service->is_locked(); }));
    EXPECT_EQ(logged("Auto-lock timer expired, locking keystore"), 2u);
}

// A new account's session is its own: no timer of the session before locks it earlier than the
// period it opened with, and only an unlocked account's id is reported as open.
TEST_F(SignerServiceTest, AnAdoptedAccountLocksAtItsOwnTimeAndIsOpenOnlyUnlocked) {
    auto service = make(100ms);
    EXPECT_EQ(service->unlocked_user_id(), std::nullopt);
    // The master keystore, unlocked twice: the earlier timer (1 "minute") is displaced, not stopped.
    ASSERT_TRUE(service->create_keystore("pw", SecurityProfile::Standard, 10000).is_ok());
    ASSERT_TRUE(service->unlock("pw", 1).is_ok());
    ASSERT_TRUE(service->unlock("pw", 10000).is_ok());
    EXPECT_EQ(service->unlocked_user_id(), std::nullopt);  // the master keystore is no account

    Keystore made;
    ASSERT_TRUE(service
                    ->write_user_keystore(
                        "usr_new",
                        "legal winner thank year wave sausage worth useful legal winner thank yellow",
                        "user pw", SecurityProfile::Standard, made)
                    .is_ok());
    service->adopt_user_keystore("usr_new", std::move(made), 30);
    EXPECT_EQ(service->unlocked_user_id(), "usr_new");
    // Past the displaced timer's time (1), well before the account's own (30): still open.
    std::atomic<bool> passed{false};
    auto marker = m_runtime.after(1s, [&] { passed = true; });
    ASSERT_TRUE(test::wait_until([&] { return passed.load(); }));
    EXPECT_TRUE(service->is_unlocked());
    EXPECT_TRUE(test::wait_until([&] { return service->is_locked(); }));
    EXPECT_EQ(service->unlocked_user_id(), std::nullopt);
    EXPECT_EQ(service->current_user_id(), "usr_new");
}
