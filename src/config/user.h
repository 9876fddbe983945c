#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace dravik {

// A user id of the form the application makes: "usr_" and 32 lower-case hexadecimal digits. Ids
// become folder names, so one read from a file is used only when it has this form.
inline bool is_user_id(std::string_view id) {
    constexpr std::string_view prefix = "usr_";
    if (id.size() != prefix.size() + 32 || id.substr(0, prefix.size()) != prefix) return false;
    for (char c : id.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A user profile, kept in config.toml with camelCase keys (there too) and shown by the user
// commands.
struct UserProfile {
    std::string id;
    std::string display_name;
    std::optional<std::string> avatar;
    std::string created_at;
    std::string last_accessed_at;

    bool operator==(const UserProfile&) const = default;

    static constexpr std::string_view record_name = "UserProfile";
    static constexpr auto fields() {
        return std::tuple{
            json::field("id", &UserProfile::id), json::field("displayName", &UserProfile::display_name),
            json::field("avatar", &UserProfile::avatar), json::field("createdAt", &UserProfile::created_at),
            json::field("lastAccessedAt", &UserProfile::last_accessed_at)};
    }
};

// The reply of user_create: the new profile's five keys, then the generated phrase (null when
// the request brought its own).
struct CreateUserResponse {
    std::string id;
    std::string display_name;
    std::optional<std::string> avatar;
    std::string created_at;
    std::string last_accessed_at;
    std::optional<std::string> seed_phrase;

    static constexpr std::string_view record_name = "CreateUserResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &CreateUserResponse::id),
                          json::field("displayName", &CreateUserResponse::display_name),
                          json::field("avatar", &CreateUserResponse::avatar),
                          json::field("createdAt", &CreateUserResponse::created_at),
                          json::field("lastAccessedAt", &CreateUserResponse::last_accessed_at),
                          json::field("seedPhrase", &CreateUserResponse::seed_phrase)};
    }
};

struct CurrentUserResponse {
    std::optional<UserProfile> active_user;
    bool is_authenticated = false;
    std::optional<std::string> session_expires_at;

    static constexpr std::string_view record_name = "CurrentUserResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("activeUser", &CurrentUserResponse::active_user),
                          json::field("isAuthenticated", &CurrentUserResponse::is_authenticated),
                          json::field("sessionExpiresAt", &CurrentUserResponse::session_expires_at)};
    }
};

}  // namespace dravik
