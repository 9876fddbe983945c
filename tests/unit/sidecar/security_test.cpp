/*
 * Checks two separate judgements of a sidecar's security settings. The scan starts nothing: it
 * lists risks, takes points off 100 and gives a verdict. The validation, whose refusal start
 * passes on, yields a single error, that of the first broken rule. Both get their settings through
 * with_security, and the case tables change only the fields that matter to a row. The two do not
 * agree on everything: a limit of zero is refused at start but costs nothing in a scan.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "probe.h"

namespace dravik::sidecar {
namespace {

// The id "sc" and the name "Side" are repeated in the expected replies and error texts below, so
// they must change together.
SidecarConfig with_security(const SidecarSecurity& security) {
    SidecarConfig config;
    config.id = "sc";
    config.name = "Side";
    config.binary_path = "/bin/true";
    config.security = security;
    return config;
}

// The scan looks its settings up by id, so they are registered first, in a new registry for each
// call. Taking the value directly relies on that id being known.
SecurityScanResult scan(const SidecarSecurity& security) {
    SidecarRegistry registry;
    registry.register_configs({with_security(security)});
    return registry.scan_security("sc").value();
}

// Flattens each risk to "field:severity" in the order of the result, so one comparison checks the
// findings, their severity and their order. A risk without a field shows as "-".
std::vector<std::string> fields_of(const SecurityScanResult& result) {
    std::vector<std::string> out;
    for (const auto& risk : result.risks) out.push_back(risk.field.value_or("-") + ":" + risk.severity);
    return out;
}

TEST(SecurityScan, DefaultsScoreSeventyTwoAndTheWholeReplyIsSorted) {
    auto result = scan({});
    EXPECT_EQ(
        to_json(result).dump(),
        R"({"risks":[{"field":"tls_enabled","message":"TLS disabilitato — traffico in chiaro","severity":)"
        R"("warning"},{"field":"auth_token","message":"Nessun token di autenticazione configurato",)"
        R"("severity":"warning"},{"field":"sandbox","message":"Sandbox disabilitata","severity":"info"}],)"
        R"("safe":true,"score":72,"sidecar_id":"sc","sidecar_name":"Side"})");
}

TEST(SecurityScan, ScoresFindingsAndVerdicts) {
    // Fills in what the scan would otherwise report, so that a case built on it shows only its own
    // change. "c" and "k" name no real files: the scan looks at whether the paths are set, not at
    // whether they exist.
    auto full = [](SidecarSecurity s) {
        s.tls_enabled = true;
        s.tls_cert_path = "c";
        s.tls_key_path = "k";
        s.auth_token = "t";
        s.sandbox = true;
        return s;
    };
    struct Case {
        const char* name;
        SidecarSecurity security;
        int score;
        bool safe;
        std::vector<std::string> fields;
    };
    SidecarSecurity everywhere = full({});
    // The whitelist entry keeps the ip_whitelist finding away, leaving the address alone to take
    // the score from 100 to 50.
    everywhere.bind_address = "0.0.0.0";
    everywhere.ip_whitelist = {"1.2.3.4"};
    // Built from the defaults, not from full, so the token and the sandbox count as well. TLS
    // switched on without its files gives two critical findings in place of the warning that it is
    // off.
    SidecarSecurity worst;
    worst.bind_address = "::";
    worst.tls_enabled = true;
    worst.rate_limit = 5000;
    worst.max_connections = 1000;
    SidecarSecurity no_key = full({});
    no_key.tls_key_path.reset();
    SidecarSecurity private_net = full({});
    private_net.bind_address = "10.0.0.5";
    // The limits are inclusive: 1000 and 500 pass without a finding, while 1001 and 501 are both
    // reported and cost 10 points together.
    SidecarSecurity bounds = full({});
    bounds.rate_limit = 1000;
    bounds.max_connections = 500;
    SidecarSecurity over = full({});
    over.rate_limit = 1001;
    over.max_connections = 501;
    // Unlike the default address, the name "localhost" still draws the whitelist finding, which
    // takes 2 points and leaves 98.
    SidecarSecurity localhost = full({});
    localhost.bind_address = "localhost";
    SidecarSecurity refused_at_start = full({});
    refused_at_start.rate_limit = 0;
    refused_at_start.max_connections = 0;
    refused_at_start.tls_cert_path = "/nowhere/cert";
    SidecarSecurity empty_token = full({});
    empty_token.auth_token = "";
    // The verdict follows severity and not the score: one critical finding makes 80 unsafe, while
    // the defaults are safe at 72 with nothing worse than warnings. The score stops at 0 for the
    // worst case.
    const Case cases[] = {
        {"all interfaces", everywhere, 50, false, {"bind_address:critical"}},
        {"worst",
         worst,
         0,
         false,
         {"bind_address:critical", "tls_cert_path:critical", "tls_key_path:critical", "auth_token:warning",
          "rate_limit:info", "max_connections:info", "ip_whitelist:info", "sandbox:info"}},
        {"tls without key", no_key, 80, false, {"tls_key_path:critical"}},
        {"private network", private_net, 88, true, {"bind_address:warning", "ip_whitelist:info"}},
        {"limits at the bound", bounds, 100, true, {}},
        {"limits over the bound", over, 90, true, {"rate_limit:info", "max_connections:info"}},
        {"localhost is not exempt", localhost, 98, true, {"ip_whitelist:info"}},
        {"start refusals are not scan findings", refused_at_start, 100, true, {}},
        {"an empty token is a token", empty_token, 100, true, {}},
    };
    for (const auto& c : cases) {
        auto result = scan(c.security);
        EXPECT_EQ(result.score, c.score) << c.name;
        EXPECT_EQ(result.safe, c.safe) << c.name;
        EXPECT_EQ(fields_of(result), c.fields) << c.name;
    }
    EXPECT_EQ(scan(everywhere).risks[0].message, "bind_address e 0.0.0.0 — esposto su tutte le interfacce");
    EXPECT_EQ(scan(over).risks[0].message, "rate_limit alto (1001 req/s)");
    EXPECT_EQ(scan(over).risks[1].message, "max_connections alto (501)");
}

TEST(SecurityScan, UnknownIdFails) {
    SidecarRegistry registry;
    EXPECT_EQ(registry.scan_security("x").error(), "Sidecar 'x' non trovato");
}

// Most rows break one rule, and the "beats" rows break several at once to fix which is reported
// first: the address before TLS, TLS before the rate limit.
TEST(StartValidation, RulesInOrder) {
    testing::ProbeDir dir;
    // An empty file will do, because the check asks whether the path exists and not what it holds.
    auto existing = dir.script("cert.pem", "");
    auto folder = dir.path().string();
    struct Case {
        const char* name;
        std::function<void(SidecarSecurity&)> change;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"defaults", [](SidecarSecurity&) {}, ""},
        {"all interfaces v4", [](SidecarSecurity& s) { s.bind_address = "0.0.0.0"; },
         "Sidecar 'sc': bind_address '0.0.0.0' e pericoloso. Usa 127.0.0.1"},
        {"all interfaces v6 beats tls",
         [](SidecarSecurity& s) {
             s.bind_address = "::";
             s.tls_enabled = true;
             s.tls_cert_path = "c";
         },
         "Sidecar 'sc': bind_address '::' e pericoloso. Usa 127.0.0.1"},
        {"trailing blank is another address", [](SidecarSecurity& s) { s.bind_address = "0.0.0.0 "; }, ""},
        {"tls beats rate limit",
         [](SidecarSecurity& s) {
             // A certificate without a key breaks the TLS rule. "c" does not exist either, so this
             // row also shows that the missing key is reported before the missing file.
             s.tls_enabled = true;
             s.tls_cert_path = "c";
             s.rate_limit = 0;
         },
         "Sidecar 'sc': tls_enabled=true ma cert/key mancanti"},
        {"rate limit", [](SidecarSecurity& s) { s.rate_limit = 0; }, "Sidecar 'sc': rate_limit=0 non valido"},
        {"connections", [](SidecarSecurity& s) { s.max_connections = 0; },
         "Sidecar 'sc': max_connections=0 non valido"},
        {"cert missing even without tls", [](SidecarSecurity& s) { s.tls_cert_path = "/nowhere/c.pem"; },
         "Sidecar 'sc': cert non trovato: /nowhere/c.pem"},
        {"empty cert path", [](SidecarSecurity& s) { s.tls_cert_path = ""; },
         "Sidecar 'sc': cert non trovato: "},
        {"key missing",
         [&](SidecarSecurity& s) {
             // The certificate has to exist here, or its own error would come first and the key
             // would never be reported. The message repeats the key path as it was configured,
             // tilde included.
             s.tls_cert_path = existing;
             s.tls_key_path = "~/key.pem";
         },
         "Sidecar 'sc': key non trovata: ~/key.pem"},
        {"a folder passes",
         [&](SidecarSecurity& s) {
             s.tls_enabled = true;
             s.tls_cert_path = existing;
             // A directory is accepted as the key, since only existence is checked.
             s.tls_key_path = folder;
         },
         ""},
    };
    for (const auto& c : cases) {
        SidecarSecurity security;
        c.change(security);
        auto valid = validate_security(with_security(security));
        // Success is mapped to the empty string, which is how the table marks a row that passes.
        EXPECT_EQ(valid.is_ok() ? std::string() : valid.error(), c.error) << c.name;
    }
}

// A refused start leaves no trace: there are no logs and the sidecar stays idle. A program that is
// missing differs, since there start succeeds and the record ends in error.
TEST(StartValidation, RefusalLeavesTheRegistryAlone) {
    SidecarSecurity security;
    security.bind_address = "0.0.0.0";
    SidecarRegistry registry;
    registry.register_configs({with_security(security)});
    EXPECT_EQ(registry.start("sc").error(),
              "Sidecar 'sc': bind_address '0.0.0.0' e pericoloso. Usa 127.0.0.1");
    EXPECT_FALSE(registry.logs("sc", 1));
    EXPECT_EQ(registry.list()[0].status, SidecarStatus::Idle);
}

}  // namespace
}  // namespace dravik::sidecar
