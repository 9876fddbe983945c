/*
 * Judges a sidecar's security settings in two ways. validate_security is the gate a start must
 * pass: it returns at the first failing rule and looks at the file system. score_security goes
 * through its whole list of findings without touching files, takes a cost off 100 for each, and
 * blocks nothing.
 */
#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <filesystem>

#include "sidecar/registry.h"
#include "sidecar/target.h"
#include "util/log.h"

namespace dravik::sidecar {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::sidecar"};

// These are the IPv4 and IPv6 wildcard addresses, which listen on every interface.
bool binds_everywhere(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

// A path that names anything stat() can reach, directories included; an empty path does not.
bool path_exists(const std::string& path) {
    // The error_code overload keeps a failed lookup from throwing. A path that cannot be examined,
    // for lack of permission for instance, counts as missing.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

}  // namespace

Status<std::string> validate_security(const SidecarConfig& config) {
    const auto& security = config.security;
    const auto& id = config.id;
    if (binds_everywhere(security.bind_address))
        return fail(fmt::format("Sidecar '{}': bind_address '{}' e pericoloso. Usa 127.0.0.1", id,
                                security.bind_address));
    // Asks only whether both paths are set; whether they lead anywhere is checked further down.
    if (security.tls_enabled && (!security.tls_cert_path || !security.tls_key_path))
        return fail(fmt::format("Sidecar '{}': tls_enabled=true ma cert/key mancanti", id));
    // Only a warning: the start goes on.
    if (!security.auth_token && security.bind_address != "127.0.0.1")
        logger()->warn("Sidecar '{}': nessun auth_token e bind_address non e localhost", id);
    if (security.rate_limit == 0) return fail(fmt::format("Sidecar '{}': rate_limit=0 non valido", id));
    if (security.max_connections == 0)
        return fail(fmt::format("Sidecar '{}': max_connections=0 non valido", id));
    // Does not depend on tls_enabled, so a configured path that does not exist refuses the start
    // even with TLS off.
    if (security.tls_cert_path && !path_exists(*security.tls_cert_path))
        return fail(fmt::format("Sidecar '{}': cert non trovato: {}", id, *security.tls_cert_path));
    if (security.tls_key_path && !path_exists(*security.tls_key_path))
        return fail(fmt::format("Sidecar '{}': key non trovata: {}", id, *security.tls_key_path));
    return ok();
}

SecurityScanResult score_security(const SidecarConfig& config) {
    const auto& security = config.security;
    SecurityScanResult result{config.id, config.name, 0, {}, false};
    // Kept as an int because the costs can add up to more than 100.
    int score = 100;
    auto finding = [&](const char* severity, std::string message, const char* field, int cost) {
        result.risks.push_back({severity, std::move(message), std::string(field)});
        score -= cost;
    };
    const auto& address = security.bind_address;
    if (binds_everywhere(address))
        finding("critical", fmt::format("bind_address e {} — esposto su tutte le interfacce", address),
                "bind_address", 50);
    else if (address.starts_with("10.") || address.starts_with("192.168."))
        finding("warning", "bind_address su rete privata — verificare sia intenzionale", "bind_address", 10);
    // With TLS off, missing files are not counted: the cost is 15, against 40 for TLS on with
    // neither certificate nor key.
    if (!security.tls_enabled) {
        finding("warning", "TLS disabilitato — traffico in chiaro", "tls_enabled", 15);
    } else {
        if (!security.tls_cert_path)
            finding("critical", "TLS abilitato ma certificato mancante", "tls_cert_path", 20);
        if (!security.tls_key_path)
            finding("critical", "TLS abilitato ma chiave privata mancante", "tls_key_path", 20);
    }
    if (!security.auth_token)
        finding("warning", "Nessun token di autenticazione configurato", "auth_token", 10);
    // The limit itself is free: 1000 costs nothing, 1001 costs 5.
    if (security.rate_limit > 1000)
        finding("info", fmt::format("rate_limit alto ({} req/s)", security.rate_limit), "rate_limit", 5);
    if (security.max_connections > 500)
        finding("info", fmt::format("max_connections alto ({})", security.max_connections), "max_connections",
                5);
    if (security.ip_whitelist.empty() && address != "127.0.0.1")
        finding("info", "Nessun IP whitelist configurato — accesso ristretto solo da bind_address",
                "ip_whitelist", 2);
    if (!security.sandbox) finding("info", "Sandbox disabilitata", "sandbox", 3);

    bool critical = std::any_of(result.risks.begin(), result.risks.end(),
                                [](const SecurityRisk& risk) { return risk.severity == "critical"; });
    // One critical finding is enough to fail: a missing certificate alone leaves 80, yet the
    // result is not safe. A loopback address with no TLS, token or sandbox, and limits within
    // bounds, gives 100 - 15 - 10 - 3 = 72 and passes.
    result.safe = score >= 70 && !critical;
    // Clamped before the cast: the worst case is 100 - 115 = -15, which would wrap to 241 in eight
    // bits.
    result.score = static_cast<std::uint8_t>(std::max(score, 0));
    return result;
}

}  // namespace dravik::sidecar
