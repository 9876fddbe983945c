#pragma once
// The system credential store, as the paranoid profile uses it: write one password item by
// service name and account, creating or replacing it. Nothing reads it back.

#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::signer {

struct CredentialStoreError {
    enum class Step { Open, Write } step = Step::Write;
    std::string text;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual Status<CredentialStoreError> write_password(std::string_view service, std::string_view account,
                                                        std::string_view password) = 0;
};

// The Secret Service of the desktop session (libsecret), items in the given collection: the
// default collection unless a collection object path is named.
std::shared_ptr<CredentialStore> secret_service_store(std::string collection = {});

// The store the application uses: the session's Secret Service, default collection.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace dravik::signer
