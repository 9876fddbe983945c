#include "signer/credential_store.h"

#include <libsecret/secret.h>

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

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string collection) : m_collection(std::move(collection)) {}

    Status<CredentialStoreError> write_password(std::string_view service, std::string_view account,
                                                std::string_view password) override {
        GError* error = nullptr;
        // Opening the service separately tells a missing store apart from a refused write.
        SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (connection == nullptr)
            return fail(CredentialStoreError{CredentialStoreError::Step::Open,
                                             take_error(error, "Secret Service unavailable")});
        g_object_unref(connection);

        const std::string service_text(service);
        const std::string account_text(account);
        const std::string label = "Quorvel Dravik passphrase (" + service_text + ")";
        // libsecret wants a NUL-terminated password; it is copied into a secret value of its own.
        std::string password_text(password);
        const gboolean stored = secret_password_store_sync(
            password_schema(), m_collection.empty() ? SECRET_COLLECTION_DEFAULT : m_collection.c_str(),
            label.c_str(), password_text.c_str(), nullptr, &error, "service", service_text.c_str(), "account",
            account_text.c_str(), nullptr);
        wipe_string(password_text);
        if (!stored)
            return fail(CredentialStoreError{CredentialStoreError::Step::Write,
                                             take_error(error, "the Secret Service refused the item")});
        return ok();
    }

private:
    std::string m_collection;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store(std::string collection) {
    return std::make_shared<SecretServiceStore>(std::move(collection));
}

std::shared_ptr<CredentialStore> system_credential_store() {
    static const auto store = secret_service_store();
    return store;
}

}  // namespace dravik::signer
