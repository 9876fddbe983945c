/*
 * Turns an error kind into its code, its dictionary key and its retry flag, and writes an error
 * out as JSON. The constructor looks up key and flag once and stores them, so with_user_message
 * can replace them afterwards; the code is looked up from the kind at each serialisation and can't
 * be overridden. The switches have no default label, which lets a compiler warn when a new kind
 * lacks a case.
 */
#include "error/dravik_error.h"

#include "util/json_text.h"

namespace dravik {

std::string_view DravikError::code_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Validation:
            return "E_VALIDATION";
        case ErrorKind::Brq:
            return "E_BRQ";
        case ErrorKind::Rpc:
            return "E_RPC";
        case ErrorKind::Signer:
            return "E_SIGNER";
        case ErrorKind::NotFound:
            return "E_NOT_FOUND";
        case ErrorKind::Internal:
            return "E_INTERNAL";
        case ErrorKind::Config:
            return "E_CONFIG";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which then counts
    // as internal.
    return "E_INTERNAL";
}

std::string_view DravikError::user_message_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Validation:
            return "errors.validation";
        case ErrorKind::Brq:
            return "errors.brq.generic";
        case ErrorKind::Rpc:
            return "errors.rpc.generic";
        case ErrorKind::Signer:
            return "errors.signer.noKeypair";
        case ErrorKind::NotFound:
            return "errors.notFound";
        case ErrorKind::Internal:
            return "errors.internal";
        case ErrorKind::Config:
            return "errors.config";
    }
    return "errors.internal";
}

bool DravikError::recoverable_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Validation:
        case ErrorKind::Rpc:
        case ErrorKind::NotFound:
        case ErrorKind::Config:
            return true;
        case ErrorKind::Brq:
        case ErrorKind::Signer:
        case ErrorKind::Internal:
            return false;
    }
    return false;
}

nlohmann::json DravikError::to_json() const {
    // nlohmann::json keeps object keys sorted, which is the order the pages receive.
    nlohmann::json object = nlohmann::json::object();
    object["code"] = code_of(m_kind);
    object["message"] = m_message;
    // The stored values, not the kind's, so that an override reaches the pages.
    object["userMessage"] = m_user_message;
    object["recoverable"] = m_recoverable;
    // Without a context the key is absent, not null.
    if (m_context) object["context"] = *m_context;
    return object;
}

std::string DravikError::to_json_text() const {
    return json_text(to_json());
}

}  // namespace dravik
