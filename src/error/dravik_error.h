#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dravik {

enum class ErrorKind { Validation, Brq, Rpc, Signer, NotFound, Internal, Config };

// The error of the commands: a technical message, a dictionary key for the pages (fixed by the
// kind), an optional context, and whether a retry or a corrected input may help (also fixed by
// the kind). Build it through the named constructors so that key and flag always match the kind.
class [[nodiscard]] DravikError {
public:
    static DravikError validation(std::string message) { return {ErrorKind::Validation, std::move(message)}; }
    static DravikError brq(std::string message) { return {ErrorKind::Brq, std::move(message)}; }
    static DravikError rpc(std::string message) { return {ErrorKind::Rpc, std::move(message)}; }
    static DravikError signer(std::string message) { return {ErrorKind::Signer, std::move(message)}; }
    static DravikError internal(std::string message) { return {ErrorKind::Internal, std::move(message)}; }
    static DravikError not_found(std::string message) { return {ErrorKind::NotFound, std::move(message)}; }
    static DravikError config(std::string message) { return {ErrorKind::Config, std::move(message)}; }

    // For the few operations whose error names its own user message and flag instead of the
    // kind's (the agent records' not-found errors).
    static DravikError with_user_message(ErrorKind kind, std::string message, std::string user_message,
                                         bool recoverable) {
        DravikError error(kind, std::move(message));
        error.m_user_message = std::move(user_message);
        error.m_recoverable = recoverable;
        return error;
    }

    ErrorKind kind() const { return m_kind; }
    const std::string& message() const { return m_message; }
    const std::string& user_message() const { return m_user_message; }
    bool recoverable() const { return m_recoverable; }
    const std::optional<nlohmann::json>& context() const { return m_context; }
    DravikError&& with_context(nlohmann::json context) && {
        m_context = std::move(context);
        return std::move(*this);
    }

    // {"code", "context" (only when set), "message", "recoverable", "userMessage"}: keys sorted.
    nlohmann::json to_json() const;
    std::string to_json_text() const;

    static std::string_view code_of(ErrorKind kind);
    static std::string_view user_message_of(ErrorKind kind);
    static bool recoverable_of(ErrorKind kind);

private:
    DravikError(ErrorKind kind, std::string message)
        : m_message(std::move(message)),
          m_user_message(user_message_of(kind)),
          m_recoverable(recoverable_of(kind)),
          m_kind(kind) {}

    std::string m_message;
    std::string m_user_message;
    std::optional<nlohmann::json> m_context;
    bool m_recoverable = false;
    ErrorKind m_kind = ErrorKind::Internal;
};

}  // namespace dravik
