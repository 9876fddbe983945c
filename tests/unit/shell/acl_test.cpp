/*
 * Checks which plugin commands a page may call and which addresses it may have opened. The
 * plugins' manifests and the main capability are resolved into an authority, whose table maps
 * command keys to grants and whose scopes hold a plugin's allowed values. The tests look at the
 * manifests, the table and the answers of check(), then pass the opener's scope to the function
 * that accepts or refuses a URL. Most expectations are exact lists or counts, so a permission
 * gained or lost by accident fails here.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/opener.h"

namespace dravik::shell::acl {
namespace {

// Resolves the manifests once for each suite and shares the result between its tests, which get it
// only as const. Check and OpenUrl inherit from this class and are suites of their own, so each of
// them builds and deletes its own authority.
class Permissions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto resolved = resolve(plugin_manifests(), {main_capability()});
        // Resolving can fail on a bad reference, so the result is tested before its value is moved
        // out into the authority.
        ASSERT_TRUE(resolved.is_ok()) << resolved.error();
        s_authority = new Authority(plugin_manifests(), resolved.release_value());
    }
    static void TearDownTestSuite() { delete s_authority; }
    static const Authority& authority() { return *s_authority; }
    static Authority* s_authority;
};
Authority* Permissions::s_authority = nullptr;

// The caller to which the capability gives its commands: a local page in the window main. The
// first member is false for a remote page.
const Caller kMain{true, "main", "main"};

TEST_F(Permissions, ManifestsHoldEveryPluginsPermissions) {
    // Counting per plugin makes a difference easy to place: the failure output shows which plugin
    // has gained or lost permissions.
    std::map<std::string, std::size_t> counts;
    for (const auto& [plugin, manifest] : authority().manifests())
        counts[plugin] = manifest.permissions.size();
    EXPECT_EQ(counts, (std::map<std::string, std::size_t>{{"core", 0},
                                                          {"core:app", 30},
                                                          {"core:event", 8},
                                                          {"core:image", 10},
                                                          {"core:menu", 44},
                                                          {"core:path", 16},
                                                          {"core:resources", 2},
                                                          {"core:tray", 24},
                                                          {"core:webview", 36},
                                                          {"core:window", 156},
                                                          {"dialog", 10},
                                                          {"opener", 7}}));
    const auto& dialog = authority().manifests().at("dialog");
    // A permission carries the commands it allows apart from those it denies, and its name uses
    // hyphens where the command has underscores: allow-set-title covers set_title.
    EXPECT_EQ(dialog.permissions.at("allow-confirm").allowed_commands, std::vector<std::string>{"confirm"});
    EXPECT_EQ(dialog.permissions.at("deny-ask").denied_commands, std::vector<std::string>{"ask"});
    EXPECT_EQ(authority().manifests().at("core:window").permissions.at("allow-set-title").allowed_commands,
              std::vector<std::string>{"set_title"});
}

TEST_F(Permissions, TableGrantsTheCapabilitysCommandsToMainOnly) {
    std::map<std::string, std::size_t> by_plugin;
    for (const auto& [key, grants] : authority().table().allowed) {
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        // Takes the plugin's name from between the prefix and the bar. In plugin:window|set_title
        // the prefix has 7 characters and the bar is at 13, so 6 characters from offset 7 give
        // window.
        by_plugin[key.substr(7, key.find('|') - 7)]++;
        // A key without grants would pass the loop below without a single check, so it is ruled
        // out first.
        ASSERT_FALSE(grants.empty());
        for (const auto& grant : grants) {
            // Every grant is tied to local pages and to the window main. A wider context or a
            // second window pattern would open the command to other callers.
            EXPECT_EQ(grant.context, ExecutionContext::Local);
            EXPECT_EQ(grant.windows, std::vector<GlobPattern>{GlobPattern("main")});
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_FALSE(grant.scope);
        }
    }
    // 103 commands, and the dialog's ask and confirm that the page script's confirm() calls.
    EXPECT_EQ(authority().table().allowed.size(), 105u);
    // The names have no core: prefix here, unlike in the manifests, because command keys drop it.
    // The counts add up to the 105 keys checked above.
    EXPECT_EQ(by_plugin, (std::map<std::string, std::size_t>{{"app", 10},
                                                             {"dialog", 5},
                                                             {"event", 4},
                                                             {"image", 5},
                                                             {"menu", 22},
                                                             {"opener", 2},
                                                             {"path", 8},
                                                             {"resources", 1},
                                                             {"tray", 12},
                                                             {"webview", 4},
                                                             {"window", 32}}));
    // No command is denied and none has a scope of its own, so a key missing from the allowed
    // table is what makes a command refused, and limits on values come only from the global scope.
    EXPECT_TRUE(authority().table().denied.empty());
    EXPECT_TRUE(authority().table().command_scopes.empty());
    EXPECT_FALSE(authority().table().has_app_manifest);
    ASSERT_EQ(authority().table().global_scopes.size(), 1u);
    // The opener alone has a global scope. These four patterns are what the URL tests at the end
    // of the file are checked against.
    const Scopes& opener = authority().global_scope("opener");
    EXPECT_EQ(opener.allow,
              (std::vector<ScopeValue>{
                  {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
    EXPECT_TRUE(opener.deny.empty());
}

struct CheckCase {
    const char* key;
    bool allowed;
};

class Check : public Permissions, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Check, MainWindowGetsExactlyTheGrantedCommands) {
    auto result = authority().check(GetParam().key, kMain);
    EXPECT_EQ(result.is_ok(), GetParam().allowed) << GetParam().key;
    if (!GetParam().allowed) {
        // The message repeats the key exactly as it was asked for, even when no such plugin
        // exists.
        EXPECT_EQ(result.error(), "Command " + std::string(GetParam().key) + " not allowed by ACL");
    }
}

// The last cases show that keys are compared exactly: the manifest name core:window, a capital W
// and a trailing space are each refused, although plugin:window|set_title is granted. The tests
// are named by index because the keys contain characters that GoogleTest doesn't accept in names.
INSTANTIATE_TEST_SUITE_P(
    Keys, Check,
    ::testing::Values(CheckCase{"plugin:window|set_title", true}, CheckCase{"plugin:window|minimize", true},
                      CheckCase{"plugin:window|maximize", true}, CheckCase{"plugin:window|close", true},
                      CheckCase{"plugin:window|inner_size", true}, CheckCase{"plugin:window|set_size", false},
                      CheckCase{"plugin:window|hide", false}, CheckCase{"plugin:window|create", false},
                      CheckCase{"plugin:dialog|message", true}, CheckCase{"plugin:dialog|open", true},
                      CheckCase{"plugin:dialog|save", true}, CheckCase{"plugin:dialog|confirm", true},
                      CheckCase{"plugin:dialog|ask", true}, CheckCase{"plugin:opener|open_url", true},
                      CheckCase{"plugin:opener|reveal_item_in_dir", true},
                      CheckCase{"plugin:opener|open_path", false}, CheckCase{"plugin:event|listen", true},
                      CheckCase{"plugin:event|unlisten", true},
                      CheckCase{"plugin:path|resolve_directory", true}, CheckCase{"plugin:app|version", true},
                      CheckCase{"plugin:app|app_hide", true}, CheckCase{"plugin:app|set_app_theme", false},
                      CheckCase{"plugin:webview|create_webview_window", false},
                      CheckCase{"plugin:core:window|set_title", false},
                      CheckCase{"plugin:Window|set_title", false},
                      CheckCase{"plugin:window|set_title ", false}, CheckCase{"plugin:nothing|x", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The command is one that main may call, so each refusal comes from the caller. A remote page is
// refused even with the right names, and main-2 shows that the window pattern has to match the
// whole name and not just its start.
TEST_F(Permissions, OtherCallersGetNoPluginCommand) {
    EXPECT_TRUE(authority().check("plugin:event|listen", Caller{false, "main", "main"}).is_error())
        << "remote page";
    EXPECT_TRUE(authority().check("plugin:event|listen", Caller{true, "other", "other"}).is_error())
        << "other window";
    EXPECT_TRUE(authority().check("plugin:event|listen", Caller{true, "main-2", ""}).is_error());
}

TEST(ResolvePermissions, ReportsBadReferences) {
    // A local copy, so the self-reference added below does not reach the other tests.
    auto manifests = plugin_manifests();
    Capability capability = main_capability();
    // Each assignment replaces the whole permission list, so a single reference is at fault each
    // time: first an unknown permission of a known plugin, then an unknown plugin.
    capability.permissions = {"dialog:allow-nothing"};
    EXPECT_TRUE(resolve(manifests, {capability}).is_error());
    capability.permissions = {"nowhere:default"};
    EXPECT_TRUE(resolve(manifests, {capability}).is_error());
    // The default set now names itself. Resolving has to notice the cycle and return an error, as
    // following it blindly would not end.
    manifests["dialog"].default_set.members.push_back("dialog:default");
    capability.permissions = {"dialog:default"};
    EXPECT_TRUE(resolve(manifests, {capability}).is_error()) << "a set that contains itself";
}

TEST(CommandKey, DropsTheCorePrefix) {
    // A core plugin's key leaves out core:, while other plugin names are used as they are. Grants
    // and callers must agree on this form, since the lookup compares whole keys.
    EXPECT_EQ(command_key("core:window", "set_title"), "plugin:window|set_title");
    EXPECT_EQ(command_key("dialog", "open"), "plugin:dialog|open");
}

// A pattern has to cover the whole text. For a*b*c, aXXbYYc matches with XX and YY under the
// stars, but aXXbYY has no final c and fails. A star may also stand for nothing, so * matches
// empty text.
TEST(Glob, StarCrossesSlashes) {
    EXPECT_TRUE(GlobPattern("https://*").matches("https://a.b/c/d?e"));
    EXPECT_FALSE(GlobPattern("https://*").matches("http://a"));
    EXPECT_TRUE(GlobPattern("main").matches("main"));
    EXPECT_FALSE(GlobPattern("main").matches("main2"));
    EXPECT_TRUE(GlobPattern("a*b*c").matches("aXXbYYc"));
    EXPECT_FALSE(GlobPattern("a*b*c").matches("aXXbYY"));
    EXPECT_TRUE(GlobPattern("m?in").matches("main"));
    EXPECT_TRUE(GlobPattern("*").matches(""));
}

// The arguments are kept as raw JSON, as a page would send them, so that wrong types and missing
// members can be tested too.
struct OpenerCase {
    nlohmann::json args;
    bool allowed;
};

class OpenUrl : public Permissions, public ::testing::WithParamInterface<OpenerCase> {};

TEST_P(OpenUrl, OpensOnlyAddressesOfTheScope) {
    // Both the shape of the arguments and the address itself can cause a refusal, and either comes
    // back as an error. Nothing is opened here.
    auto result = opener_url_from_args(authority().global_scope("opener"), GetParam().args);
    EXPECT_EQ(result.is_ok(), GetParam().allowed) << GetParam().args.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenUrl,
    ::testing::Values(
        OpenerCase{{{"url", "https://explorer.solana.com/address/x?cluster=devnet"}}, true},
        OpenerCase{{{"url", "http://localhost:8899/"}}, true},
        OpenerCase{{{"url", "mailto:team@example.com"}}, true}, OpenerCase{{{"url", "tel:+390000"}}, true},
        OpenerCase{{{"url", "file:///etc/passwd"}}, false}, OpenerCase{{{"url", "ftp://host/x"}}, false},
        OpenerCase{{{"url", "dravik://localhost/x"}}, false},
        OpenerCase{{{"url", "javascript:alert(1)"}}, false}, OpenerCase{{{"url", "HTTPS://x"}}, false},
        OpenerCase{{{"url", "https://x"}, {"with", "firefox"}}, false},
        OpenerCase{{{"url", "https://x"}, {"with", nullptr}}, true}, OpenerCase{{{"url", 42}}, false},
        OpenerCase{nlohmann::json::object(), false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace dravik::shell::acl
