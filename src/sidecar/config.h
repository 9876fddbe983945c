/*
 * Describes a companion process and its security settings as plain structs, each listing its JSON
 * keys in a static fields() tuple that pairs a key with a member. The security record is nested in
 * the process record, and the policy enum gets its own codec specialization because it travels as
 * a string. Reading and writing therefore share one key list per struct, and a new member needs an
 * entry there to take part. The masked rendering works on the JSON form and leaves the struct's
 * real token untouched.
 */
#pragma once
// The declaration of one companion process as config.toml and sidecar_update_config give it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace dravik::sidecar {

enum class RestartPolicy { No, OnCrash, Always };

std::string_view restart_policy_name(RestartPolicy policy);        // "no", "oncrash", "always"
// These capitalized names are not accepted by the codec's reader: "OnCrash" fails there as an
// unknown variant.
std::string_view restart_policy_debug_name(RestartPolicy policy);  // "No", "OnCrash", "Always"

struct SidecarSecurity {
    // The initializers here apply to a SidecarSecurity built in C++, including the one used as the
    // fallback for "security". They repeat the fallbacks in fields(), so change both together, for
    // example the 100 of rate_limit.
    std::string bind_address = "127.0.0.1";
    bool tls_enabled = false;
    std::optional<std::string> tls_cert_path;
    std::optional<std::string> tls_key_path;
    std::optional<std::string> auth_token;
    std::uint32_t rate_limit = 100;
    std::vector<std::string> allowed_origins;
    std::uint32_t max_connections = 50;
    std::vector<std::string> ip_whitelist;
    std::optional<std::string> run_as_user;
    bool sandbox = false;

    // Compares member by member, so the real tokens count and reordering allowed_origins makes two
    // values unequal.
    bool operator==(const SidecarSecurity&) const = default;

    static constexpr std::string_view record_name = "SidecarSecurity";
    static constexpr auto fields() {
        using S = SidecarSecurity;
        // The unary plus turns each captureless lambda into a plain function pointer, and each
        // call builds a fresh fallback value.
        return std::tuple{
            json::field_or(
                "bind_address", &S::bind_address, +[] { return std::string("127.0.0.1"); }),
            json::field_or(
                "tls_enabled", &S::tls_enabled, +[] { return false; }),
            json::field("tls_cert_path", &S::tls_cert_path),
            json::field("tls_key_path", &S::tls_key_path),
            json::field("auth_token", &S::auth_token),
            json::field_or(
                "rate_limit", &S::rate_limit, +[] { return std::uint32_t{100}; }),
            json::field_or(
                "allowed_origins", &S::allowed_origins, +[] { return std::vector<std::string>{}; }),
            json::field_or(
                "max_connections", &S::max_connections, +[] { return std::uint32_t{50}; }),
            json::field_or(
                "ip_whitelist", &S::ip_whitelist, +[] { return std::vector<std::string>{}; }),
            json::field_or(
                "run_as_user", &S::run_as_user, +[] { return std::optional<std::string>{}; }),
            json::field_or(
                "sandbox", &S::sandbox, +[] { return false; })};
    }
};

struct SidecarConfig {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string binary_path;
    // Unset and an empty list are distinct states, and they compare as unequal.
    std::optional<std::vector<std::string>> args;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<std::uint16_t> port;
    // This initializer and the next serve objects built in C++; their entries in fields() pass no
    // fallback.
    bool auto_start = false;
    RestartPolicy restart_policy = RestartPolicy::No;
    SidecarSecurity security;

    bool operator==(const SidecarConfig&) const = default;

    static constexpr std::string_view record_name = "SidecarConfig";
    static constexpr auto fields() {
        using S = SidecarConfig;
        return std::tuple{json::field("id", &S::id),
                          json::field("name", &S::name),
                          json::field("description", &S::description),
                          json::field("binary_path", &S::binary_path),
                          json::field("args", &S::args),
                          json::field("env", &S::env),
                          json::field("port", &S::port),
                          json::field("auto_start", &S::auto_start),
                          json::field("restart_policy", &S::restart_policy),
                          json::field_or(
                              "security", &S::security, +[] { return SidecarSecurity{}; })};
    }
};

// What the written JSON shows in place of a set token.
inline constexpr std::string_view kAuthTokenMask = "********";

// The JSON form: keys in byte order at every level, a set auth_token masked.
json::Value sidecar_config_json(const SidecarConfig& config);

}  // namespace dravik::sidecar

namespace dravik::json {
template <>
struct Codec<sidecar::RestartPolicy> {
    // These literals must match restart_policy_name and the names the reader compares against; a
    // new policy has to be added in all three places.
    static constexpr std::string_view ts_type = R"("no" | "oncrash" | "always")";
    static Result<sidecar::RestartPolicy, std::string> read(const Value& value, const ReadOptions& options);
    static Ordered write(const sidecar::RestartPolicy& policy) {
        return std::string(sidecar::restart_policy_name(policy));
    }
};
}  // namespace dravik::json
