#pragma once
// The system credential store, as the paranoid profile uses it: write one password item by
// service name and account, creating or replacing it. Nothing reads it back.

#include <chrono>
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

// How long a Secret Service call may take before it counts as failed. Opening the service is a
// few round trips on the session bus, answered in milliseconds by a service that is there; a
// bus that activates one that never starts, or a service that hangs, would keep the caller
// waiting for D-Bus's own 25 s per call, so five seconds tell them apart early. Writing the item
// may show the desktop's prompt to unlock or create the login keyring, which a person has to
// read and answer: a minute leaves time for that, and still ends a prompt nobody answers.
struct SecretServiceTimeouts {
    std::chrono::milliseconds open{5000};
    std::chrono::milliseconds write{60000};
};

// The Secret Service of the desktop session (libsecret), items in the given collection: the
// default collection unless a collection object path is named. Every call ends within its
// bound, whatever the service does.
std::shared_ptr<CredentialStore> secret_service_store(std::string collection = {},
                                                      SecretServiceTimeouts timeouts = {});

// The store the application uses: the session's Secret Service, default collection.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace dravik::signer
