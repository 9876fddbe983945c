#pragma once
// The user commands: local accounts, each a profile in config.toml and its own keystore file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/user.h"
#include "error/dravik_error.h"
#include "json/record.h"
#include "util/result.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

struct CreateUserRequest {
    std::string display_name;
    std::string passphrase;
    std::optional<std::string> seed_phrase;
    std::optional<std::string> security_profile;

    static constexpr std::string_view record_name = "CreateUserRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("displayName", &CreateUserRequest::display_name),
                          json::field("passphrase", &CreateUserRequest::passphrase),
                          json::field("seedPhrase", &CreateUserRequest::seed_phrase),
                          json::field("securityProfile", &CreateUserRequest::security_profile)};
    }
};

struct SwitchUserRequest {
    std::string user_id;
    std::string passphrase;
    // The unlock period the pages keep (minutes); absent: auto_lock_minutes of config.toml.
    std::optional<std::uint64_t> timeout_minutes;

    static constexpr std::string_view record_name = "SwitchUserRequest";
    static constexpr auto fields() {
        // The period came after the record's two members: with a default its slot may be left
        // out, so the array form [userId, passphrase] still reads (and so may [.., .., minutes]).
        return std::tuple{json::field("userId", &SwitchUserRequest::user_id),
                          json::field("passphrase", &SwitchUserRequest::passphrase),
                          json::field_or(
                              "timeoutMinutes", &SwitchUserRequest::timeout_minutes,
                              +[] { return std::optional<std::uint64_t>{}; })};
    }
};

struct DeleteUserRequest {
    std::string user_id;
    std::string passphrase;
    bool confirm = false;

    static constexpr std::string_view record_name = "DeleteUserRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("userId", &DeleteUserRequest::user_id),
                          json::field("passphrase", &DeleteUserRequest::passphrase),
                          json::field("confirm", &DeleteUserRequest::confirm)};
    }
};

Result<CreateUserResponse, DravikError> user_create(CreateUserRequest input, AppState& state);
Result<CurrentUserResponse, DravikError> user_switch(SwitchUserRequest input, AppState& state);
Result<bool, DravikError> user_delete(DeleteUserRequest request, AppState& state);
Result<std::vector<UserProfile>, DravikError> user_list(AppState& state);
Result<CurrentUserResponse, DravikError> user_current(AppState& state);
Result<bool, DravikError> user_logout(AppState& state);

// Adding a derived wallet to a user is not provided: it always fails.
Result<std::nullptr_t, DravikError> user_add_wallet(AppState& state);

// <base>/users/<id>, created with its missing parents (owner-only); "mkdir user dir: {}" on failure.
Result<std::filesystem::path, DravikError> ensure_user_dir(const std::filesystem::path& base,
                                                           std::string_view user_id);
// <base>/users/<id>/keystore.dat; touches nothing.
std::filesystem::path user_keystore_path(const std::filesystem::path& base, std::string_view user_id);

// The upper-case form of the name's first character (full mapping: "ß" gives "SS"), "U" when empty.
std::string avatar_of(std::string_view display_name);

}  // namespace dravik::commands
