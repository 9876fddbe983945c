#include "signer/credential_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/secret.h"

namespace dravik::signer {

namespace {

// Items look like a generic password: found by service and account.
const SecretSchema* password_schema() {
    static const SecretSchema schema = {"org.quorvel.dravik.Password",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

std::string take_error(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// What a call on its own thread shares with the caller that waits for it: whichever lets go last
// frees it, so a call that outlives its wait still has everything it uses.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Status<CredentialStoreError>> result;
    GCancellable* cancellable = g_cancellable_new();
    std::string password;

    ~PendingCall() {
        wipe_string(password);
        g_object_unref(cancellable);
    }
};

// A call that takes longer than its cancellation: left to end on its own thread.
constexpr std::chrono::milliseconds kCancelGrace{500};

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto tenths = limit.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// Runs one blocking libsecret call on a thread of its own and waits for it at most `limit`. Past
// that the call is cancelled and the caller gets a failure at once; the thread ends when
// libsecret gives up (D-Bus ends every call after 25 s, and a cancelled prompt is dismissed).
Status<CredentialStoreError> bounded(CredentialStoreError::Step step, std::chrono::milliseconds limit,
                                     std::shared_ptr<PendingCall> pending,
                                     std::function<Status<CredentialStoreError>(PendingCall&)> call) {
    try {
        std::thread([pending, call = std::move(call)] {
            auto result = call(*pending);
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->ended.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return fail(
            CredentialStoreError{step, std::string("no thread for the Secret Service call: ") + e.what()});
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->ended.wait_for(lock, limit, [&] { return pending->result.has_value(); })) {
        g_cancellable_cancel(pending->cancellable);
        pending->ended.wait_for(lock, kCancelGrace, [&] { return pending->result.has_value(); });
        // Only a call that got through in the end counts; a cancelled one is the time-out's.
        if (!pending->result || pending->result->is_error())
            return fail(CredentialStoreError{
                step, "the Secret Service did not answer within " + seconds_text(limit)});
    }
    return std::move(*pending->result);
}

class SecretServiceStore final : public CredentialStore {
public:
    SecretServiceStore(std::string collection, SecretServiceTimeouts timeouts)
        : m_collection(std::move(collection)), m_timeouts(timeouts) {}

    Status<CredentialStoreError> write_password(std::string_view service, std::string_view account,
                                                std::string_view password) override {
        // Opening the service separately tells a missing store apart from a refused write.
        DRAVIK_TRY(bounded(
            CredentialStoreError::Step::Open, m_timeouts.open, std::make_shared<PendingCall>(),
            [](PendingCall& pending) -> Status<CredentialStoreError> {
                GError* error = nullptr;
                SecretService* connection =
                    secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, pending.cancellable, &error);
                if (connection == nullptr)
                    return fail(CredentialStoreError{CredentialStoreError::Step::Open,
                                                     take_error(error, "Secret Service unavailable")});
                g_object_unref(connection);
                return ok();
            }));

        auto pending = std::make_shared<PendingCall>();
        // libsecret wants a NUL-terminated password; it is copied into a secret value of its own.
        pending->password = std::string(password);
        const std::string collection =
            m_collection.empty() ? std::string(SECRET_COLLECTION_DEFAULT) : m_collection;
        const std::string service_text(service);
        const std::string account_text(account);
        return bounded(
            CredentialStoreError::Step::Write, m_timeouts.write, std::move(pending),
            [collection, service_text, account_text](PendingCall& call) -> Status<CredentialStoreError> {
                GError* error = nullptr;
                const std::string label = "Quorvel Dravik passphrase (" + service_text + ")";
                const gboolean stored = secret_password_store_sync(
                    password_schema(), collection.c_str(), label.c_str(), call.password.c_str(),
                    call.cancellable, &error, "service", service_text.c_str(), "account",
                    account_text.c_str(), nullptr);
                if (!stored)
                    return fail(
                        CredentialStoreError{CredentialStoreError::Step::Write,
                                             take_error(error, "the Secret Service refused the item")});
                return ok();
            });
    }

private:
    std::string m_collection;
    SecretServiceTimeouts m_timeouts;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store(std::string collection,
                                                      SecretServiceTimeouts timeouts) {
    return std::make_shared<SecretServiceStore>(std::move(collection), timeouts);
}

std::shared_ptr<CredentialStore> system_credential_store() {
    static const auto store = secret_service_store();
    return store;
}

}  // namespace dravik::signer
