/*
 * Checks that a content security policy survives parsing and writing, pins the directives of the
 * configured one, and covers how a page's script hashes are added. Parsing gives an ordered list
 * of directives with their sources, and policy_for_page turns policy text plus hashes into new
 * text. The configured sources are compared as full lists, so a source added there fails a test
 * just as a lost one does.
 */
#include "shell/csp.h"

#include <gtest/gtest.h>

#include "shell/app_context.h"

namespace dravik::shell {
namespace {

TEST(ContentSecurityPolicy, ConfiguredTextHasItsNineDirectivesInOrder) {
    auto policy = ContentSecurityPolicy::parse(kContentSecurityPolicy);
    std::vector<std::string> names;
    for (const auto& d : policy.directives()) names.push_back(d.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"default-src", "connect-src", "script-src", "style-src", "img-src",
                                        "font-src", "object-src", "base-uri", "form-action"}));
    EXPECT_NE(std::string_view(kContentSecurityPolicy)
                  .find("font-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'none';"),
              std::string_view::npos)
        << kContentSecurityPolicy;
    EXPECT_EQ(policy.find("object-src")->sources, (std::vector<std::string>{"'none'"}));
    EXPECT_EQ(policy.find("base-uri")->sources, (std::vector<std::string>{"'self'"}));
    EXPECT_EQ(policy.find("form-action")->sources, (std::vector<std::string>{"'none'"}));
    // This holds because the configured text is already in the written form: lower-case names,
    // single blanks and a semicolon after the last directive.
    EXPECT_EQ(policy.to_string(), kContentSecurityPolicy) << "parse and write give the text back";
    EXPECT_EQ(policy.find("default-src")->sources, (std::vector<std::string>{"'self'"}));
    EXPECT_EQ(policy.find("script-src")->sources, (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'"}));
    EXPECT_EQ(policy.find("style-src")->sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(policy.find("img-src")->sources, (std::vector<std::string>{"'self'", "data:", "https:"}));
    EXPECT_EQ(policy.find("font-src")->sources, (std::vector<std::string>{"'self'", "data:"}));
}

TEST(ContentSecurityPolicy, PagesMayReachTheRpcEndpointsAndThePriceServicesOnly) {
    // The list is copied out because the parsed policy is a temporary that is gone after this
    // statement.
    auto connect = ContentSecurityPolicy::parse(kContentSecurityPolicy).find("connect-src")->sources;
    EXPECT_EQ(connect,
              (std::vector<std::string>{"'self'", "https://api.mainnet-beta.solana.com",
                                        "https://api.devnet.solana.com", "https://api.testnet.solana.com",
                                        "wss://api.mainnet-beta.solana.com", "wss://api.devnet.solana.com",
                                        "https://price.jup.ag", "https://api.coingecko.com"}));
}

// The first hash is passed twice but written once. Hashes follow the sources already present, in
// the order in which they first appear.
TEST(ContentSecurityPolicy, PageHashesGoToScriptSrcOnce) {
    std::string page =
        policy_for_page("default-src 'self'; script-src 'self';", {"'sha256-a'", "'sha256-b'", "'sha256-a'"});
    EXPECT_EQ(page, "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b';");
}

// A missing script-src is added at the end, and the last directive gets its semicolon. With no
// policy and no hashes the directive is still written, and an empty source list lets no script
// run.
TEST(ContentSecurityPolicy, MissingScriptSrcIsCreated) {
    EXPECT_EQ(policy_for_page("default-src 'self'", {"'sha256-a'"}),
              "default-src 'self'; script-src 'sha256-a';");
    EXPECT_EQ(policy_for_page("", {}), "script-src;");
}

// Extra blanks, the tab and the empty directive between two semicolons vanish. The https: source
// is dropped together with the repeated directive and not merged into the first.
TEST(ContentSecurityPolicy, ParsingToleratesBlanksAndRepeats) {
    auto policy =
        ContentSecurityPolicy::parse("  Script-Src  'self'\t'unsafe-inline' ;; script-src https: ;img-src *");
    EXPECT_EQ(policy.to_string(), "script-src 'self' 'unsafe-inline'; img-src *;")
        << "names fold to lower case; the first of a repeated directive holds";
}

}  // namespace
}  // namespace dravik::shell
