/*
 * Pins down how the configuration travels between structs, TOML text, JSON and disk. Most TOML
 * inputs are made by editing the text the writer produces for the defaults, so each case differs
 * from a readable file in one chosen place. The parser's answer is then compared with an expected
 * verdict or with the original struct. The file tests work in a temporary home and go through
 * ConfigManager, where creating the manager has to come before changing and saving its config.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "config/config.h"
#include "temp_home.h"
#include "util/files.h"

namespace dravik {
namespace {

// value() is taken unchecked, so nearly every test here depends on the defaults being writable.
std::string default_text() {
    return write_config_toml(DravikConfig::defaults()).value();
}

// Changes only the first match. A missing match is recorded as a failure but doesn't stop the
// test, and the text comes back unedited; without that check a case expected to read would pass
// without testing anything.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// INDEX stands unquoted so that the replacement reaches the parser as a TOML integer.
const std::string kSubAgent =
    "\n[[sub_agents]]\nid = \"s1\"\nparent_wallet_id = \"default\"\nname = \"n\"\nstrategy_type = \"t\"\n"
    "tools_allowed = []\nmax_spend_per_tx = \"1\"\nbg_mode = true\nauto_restart = false\ncreated_at = \"c\"\n"
    "ephemeral_pubkey = \"p\"\nkeystore_index = INDEX\ndelegate_scope = []\n";
// POLICY is also unquoted, so callers bring their own quotes and can pass an integer or a table
// instead. It is on the last line, which lets further keys follow in the same table.
const std::string kSidecar =
    "\n[[sidecars]]\nid = \"sc\"\nname = \"Side\"\nbinary_path = \"/bin/true\"\nauto_start = false\n"
    "restart_policy = POLICY\n";

// The empty list has to go first: TOML forbids adding [[sub_agents]] entries to an array already
// given as a value, and the parse would fail whatever the index.
std::string with_sub_agent(const std::string& index) {
    return replaced(default_text(), "sub_agents = []\n", "") + replaced(kSubAgent, "INDEX", index);
}
// Text in extra continues the sidecar just opened: "port = 70000" becomes one of its keys, and
// [sidecars.security] attaches to the latest [[sidecars]] entry.
std::string with_sidecar(const std::string& policy, const std::string& extra = "") {
    return replaced(default_text(), "sidecars = []\n", "") + replaced(kSidecar, "POLICY", policy) + extra;
}
// The source is raw TOML, so a string needs its quotes inside the argument: "\"File\"" tests a
// string, "{}" a table.
std::string with_source(const std::string& source) {
    return replaced(default_text(), "source = \"file\"", "source = " + source);
}

// reads is the expected verdict only; the values that were read are not compared.
struct TomlCase {
    std::string name;
    std::string text;
    bool reads;
};

// Enum values may be a lower-case string or a table with exactly one key holding an empty table,
// so {}, two keys or { file = { a = 1 } } are refused. Integers are range checked: 4294967295, the
// largest 32-bit unsigned value, is accepted as keystore_index and 4294967296 is not. Optional
// keys such as theme may be absent, while required ones such as is_default may not.
TEST(ConfigToml, AcceptsAndRefuses) {
    const std::string base = default_text();
    const std::vector<TomlCase> cases = {
        {"default", base, true},
        {"empty file", "", false},
        {"no agents list", replaced(base, "agents = []\n", ""), false},
        {"auto lock -1", replaced(base, "auto_lock_minutes = 30", "auto_lock_minutes = -1"), false},
        {"auto lock 0", replaced(base, "auto_lock_minutes = 30", "auto_lock_minutes = 0"), true},
        {"auto lock float", replaced(base, "auto_lock_minutes = 30", "auto_lock_minutes = 1.5"), false},
        {"auto lock string", replaced(base, "auto_lock_minutes = 30", "auto_lock_minutes = \"30\""), false},
        {"no theme", replaced(base, "theme = \"dark\"\n", ""), true},
        {"unknown keys everywhere",
         replaced(replaced(base, "[general]\n", "[general]\nzzz = 1\n"), "is_default = true",
                  "is_default = true\nextra = [1, 2]") +
             "\nunknown_top = 3\n",
         true},
        {"wallet without is_default", replaced(base, "is_default = true\n", ""), false},
        {"source wrong case", with_source("\"File\""), false},
        {"source inline keychain", with_source("{ keychain = {} }"), true},
        {"source inline mnemonic", with_source("{ mnemonic = {} }"), true},
        {"source empty table", with_source("{}"), false},
        {"source two keys", with_source("{ file = {}, keychain = {} }"), false},
        {"source integer", with_source("1"), false},
        {"source non-empty table", with_source("{ file = { a = 1 } }"), false},
        {"keystore index max", with_sub_agent("4294967295"), true},
        {"keystore index -1", with_sub_agent("-1"), false},
        {"keystore index too big", with_sub_agent("4294967296"), false},
        {"sub agent without delegate_scope", replaced(with_sub_agent("1"), "delegate_scope = []\n", ""),
         false},
        {"created_at as date-time",
         replaced(with_sub_agent("1"), "created_at = \"c\"", "created_at = 2024-01-01T00:00:00Z"), false},
        {"user with snake display name",
         replaced(base, "users = []\n", "") +
             "\n[[users]]\nid = \"usr_1\"\ndisplay_name = \"A\"\ncreatedAt = \"c\"\n"
             "lastAccessedAt = \"c\"\n",
         false},
        {"agent without optional keys",
         replaced(base, "agents = []\n", "") +
             "\n[[agents]]\nname = \"a\"\nowner_wallet_id = \"w\"\ncluster = \"devnet\"\n",
         true},
        {"no general table",
         replaced(
             base,
             "[general]\napp_name = \"Quorvel Dravik\"\nversion = \"0.1.0\"\ndefault_cluster = \"devnet\"\n"
             "auto_lock_minutes = 30\ntheme = \"dark\"\n",
             ""),
         false},
        {"duplicate key", replaced(base, "version = \"0.1.0\"", "version = \"0.1.0\"\nversion = \"0.2.0\""),
         false},
        {"sidecar minimal", with_sidecar("\"no\""), true},
        {"sidecar policy capital", with_sidecar("\"Always\""), false},
        {"sidecar policy debug name", with_sidecar("\"OnCrash\""), false},
        {"sidecar policy integer", with_sidecar("1"), false},
        {"sidecar policy table", with_sidecar("{ oncrash = {} }"), true},
        {"sidecar without auto_start", replaced(with_sidecar("\"no\""), "auto_start = false\n", ""), false},
        {"sidecar port too big", with_sidecar("\"no\"", "port = 70000\n"), false},
        {"sidecar security partial",
         with_sidecar("\"no\"", "\n[sidecars.security]\nbind_address = \"0.0.0.0\"\nzz = 1\n"), true},
        {"sidecar negative rate", with_sidecar("\"no\"", "\n[sidecars.security]\nrate_limit = -1\n"), false},
    };
    for (const auto& c : cases) {
        auto result = parse_config_toml(c.text);
        // The error text is fetched only when there is one. EXPECT lets the remaining cases run
        // after a mismatch, and the name tells which one failed.
        EXPECT_EQ(result.is_ok(), c.reads) << c.name << (result.is_error() ? ": " + result.error() : "");
    }
}

TEST(ConfigToml, OtherNotationsOfTheSameData) {
    std::string base = default_text();
    // The [general] table is taken out because TOML refuses a second definition of the same key.
    auto inline_general = replaced(base,
                                   "[general]\napp_name = \"Quorvel Dravik\"\nversion = \"0.1.0\"\n"
                                   "default_cluster = \"devnet\"\nauto_lock_minutes = 30\ntheme = \"dark\"\n",
                                   "");
    // The inline table goes in front, since a key belongs to the root only before the first table
    // header. Appended at the end it would land in the last open table.
    inline_general =
        "general = { app_name = \"Quorvel Dravik\", version = \"0.1.0\", default_cluster = \"devnet\", "
        "auto_lock_minutes = 30, theme = \"dark\" }\n" +
        inline_general;
    auto read = parse_config_toml(inline_general);
    ASSERT_TRUE(read.is_ok()) << read.error();
    EXPECT_EQ(read.value(), DravikConfig::defaults());

    // A record given as the array of its values: fewer values fail, further ones are ignored.
    auto as_array = [&](const std::string&) {
        // Drops the localnet table so that the same key can be given again as an array.
        return replaced(
                   base,
                   "[network.localnet]\nrpc_url = \"http://127.0.0.1:8899\"\nprogram_id = "
                   "\"Ehhqvw6E5LJnokkNTXqz2SV44dvaRBg2SZCtV8VY9w9W\"\nws_url = \"ws://127.0.0.1:8900\"\n",
                   "") +
               "";
    };
    std::string array_form =
        replaced(as_array(""), "[network.devnet]",
                 "[network]\nlocalnet = " + std::string("[\"http://l\", \"p\", \"ws://l\", \"extra\"]") +
                     "\n\n[network.devnet]");
    auto array_read = parse_config_toml(array_form);
    ASSERT_TRUE(array_read.is_ok()) << array_read.error();
    EXPECT_EQ(array_read.value().network.localnet.ws_url, "ws://l");
    // Two values leave ws_url without one, and the default does not fill the gap.
    std::string short_form = replaced(as_array(""), "[network.devnet]",
                                      "[network]\nlocalnet = [\"http://l\", \"p\"]\n\n[network.devnet]");
    EXPECT_TRUE(parse_config_toml(short_form).is_error());
}

TEST(ConfigToml, WritesTheFixedLayoutAndRoundTrips) {
    auto text = default_text();
    // rfind with position 0 can match only at the start, so this is a prefix check that prints the
    // whole text on failure.
    EXPECT_EQ(text.rfind("agents = []\nsub_agents = []\nsidecars = []\nusers = []\n\n[general]\n", 0), 0u)
        << text;
    // TOML has no null, so unset optional values are left out altogether.
    EXPECT_EQ(text.find("auto_lock_at"), std::string::npos);
    EXPECT_EQ(text.find("active_user_id"), std::string::npos);
    // The parent header is not written because network holds only subtables, such as
    // [network.localnet]. The newline in the pattern keeps those from matching.
    EXPECT_EQ(text.find("[network]\n"), std::string::npos);

    DravikConfig config = DravikConfig::defaults();
    // The default theme is "dark", so clearing it shows that an absent theme reads back as unset,
    // not as the default.
    config.general.theme.reset();
    config.active_user_id = "usr_x";
    // Texts that would break the file if written raw.
    config.wallets[0].name = "evil\"\nname = \"x\" \\ \x01";
    config.users.push_back(UserProfile{"usr_x", "Ana", std::nullopt, "c", "c"});
    // The environment names cover both key forms: "A.B" must be quoted, or TOML would read it as
    // key B inside a table A, while PLAIN can stay bare.
    sidecar::SidecarConfig sc{"s",
                              "S",
                              std::nullopt,
                              "/bin/x",
                              std::vector<std::string>{"-a", "-b"},
                              std::map<std::string, std::string>{{"A.B", "1"}, {"PLAIN", "2"}},
                              8080,
                              true,
                              sidecar::RestartPolicy::OnCrash,
                              {}};
    sc.security.allowed_origins = {"one"};
    config.sidecars.push_back(sc);
    auto written = write_config_toml(config);
    ASSERT_TRUE(written.is_ok());
    const auto& out = written.value();
    // Lists with entries leave the head of the file and become [[...]] tables further down.
    // active_user_id must stay above [general] to remain a root key.
    EXPECT_EQ(out.rfind("agents = []\nsub_agents = []\nactive_user_id = \"usr_x\"\n\n[general]", 0), 0u)
        << out;
    EXPECT_EQ(out.find("theme"), std::string::npos);
    // Plain keys come before the subtables, because anything written after [sidecars.env] would
    // belong to env. An array of two is spread over lines; the single origin checked next stays on
    // one.
    EXPECT_NE(out.find("args = [\n    \"-a\",\n    \"-b\",\n]\nport = 8080\nauto_start = "
                       "true\nrestart_policy = \"oncrash\"\n\n"
                       "[sidecars.env]\n\"A.B\" = \"1\"\nPLAIN = \"2\"\n\n[sidecars.security]\nbind_address"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("allowed_origins = [\"one\"]"), std::string::npos);
    // User keys are written in camel case, the form the parser requires: display_name is refused
    // above.
    EXPECT_NE(out.find("\n[[users]]\nid = \"usr_x\"\ndisplayName = \"Ana\"\ncreatedAt"), std::string::npos)
        << out;
    auto back = parse_config_toml(out);
    ASSERT_TRUE(back.is_ok()) << back.error();
    // Comparing the whole struct also catches a field that is written but not read back, or the
    // reverse.
    EXPECT_EQ(back.value(), config);
}

TEST(ConfigToml, ControlCharactersTakeTomlEscapes) {
    DravikConfig config = DravikConfig::defaults();
    // The length is explicit because the text contains a zero byte, which would otherwise end it
    // after five characters.
    config.wallets[0].name = std::string("a\b\f\x1b\x7f\0\t\"\\", 9);
    auto written = write_config_toml(config);
    ASSERT_TRUE(written.is_ok());
    EXPECT_NE(written.value().find(R"(name = "a\b\f\u001B\u007F\u0000\t\"\\")"), std::string::npos)
        << written.value();
    auto back = parse_config_toml(written.value());
    ASSERT_TRUE(back.is_ok()) << back.error();
    EXPECT_EQ(back.value().wallets[0].name, config.wallets[0].name);
}

TEST(ConfigToml, SourceTableIsWrittenBackAsText) {
    // Both notations give the same value, so loading and saving may change the spelling in the
    // file but not its meaning.
    auto read = parse_config_toml(with_source("{ keychain = {} }"));
    ASSERT_TRUE(read.is_ok());
    EXPECT_EQ(read.value().wallets[0].source, WalletSource::Keychain);
    EXPECT_NE(write_config_toml(read.value()).value().find("source = \"keychain\""), std::string::npos);
}

TEST(ConfigJson, DefaultFormForTheAssistant) {
    auto value = DravikConfig::defaults().to_json_value();
    // The JSON object keeps its keys sorted, which puts active_user_id before agents.
    EXPECT_EQ(value.begin().key(), "active_user_id");
    // Unlike the TOML form, unset values stay present here as null.
    EXPECT_TRUE(value["active_user_id"].is_null());
    EXPECT_TRUE(value["general"]["auto_lock_at"].is_null());
    EXPECT_EQ(value["general"]["theme"], "dark");
    EXPECT_EQ(value["wallets"].size(), 1u);
    EXPECT_EQ(
        value["wallets"][0].dump(),
        R"({"cluster":"devnet","id":"default","is_default":true,"name":"Default Dev Wallet","path":"~/.config/quorvel-dravik/keys/default.json","source":"file"})");
    // dump tells an empty list from null, which is also what a missing key would give.
    for (const char* list : {"agents", "sub_agents", "sidecars", "users"})
        EXPECT_EQ(value[list].dump(), "[]") << list;

    DravikConfig config = DravikConfig::defaults();
    sidecar::SidecarConfig sc{"s",
                              "S",
                              std::nullopt,
                              "/bin/x",
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              false,
                              sidecar::RestartPolicy::No,
                              {}};
    // The mask has eight characters whatever the token's length, here twelve. Searching the whole
    // dump would also reveal the token under another key.
    sc.security.auth_token = "secret-token";
    config.sidecars.push_back(sc);
    auto with_sidecar = config.to_json_value().dump();
    EXPECT_EQ(with_sidecar.find("secret-token"), std::string::npos);
    EXPECT_NE(with_sidecar.find("\"auth_token\":\"********\""), std::string::npos);
}

// The part after "~/" is joined to HOME. In "~//tmp/a.json" that part is "/tmp/a.json", and
// joining an absolute path replaces HOME; in "~/" it is empty, which leaves only a trailing slash.
TEST(ResolvePath, ExpandsOnlyTildeSlash) {
    testing::ScopedEnv env;
    env.set("HOME", "/Users/u");
    const std::pair<const char*, const char*> cases[] = {
        {"~/keys/a.json", "/Users/u/keys/a.json"},
        {"~", "~"},
        {"~name/a.json", "~name/a.json"},
        {"/var/a.json", "/var/a.json"},
        {"keys/a.json", "keys/a.json"},
        {"", ""},
        {"~//tmp/a.json", "/tmp/a.json"},
        {"~/", "/Users/u/"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(DravikConfig::resolve_path(in).string(), out) << in;
}

mode_t mode_of(const std::filesystem::path& p) {
    // Zeroed first, so a failed stat yields mode 0 and the comparison with 0600 or 0700 fails.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission bits and drops the file type.
    return st.st_mode & 0777;
}

TEST(ConfigFile, FirstStartWritesDefaultsOwnerOnly) {
    testing::TempHome home;
    auto manager = ConfigManager::create();
    EXPECT_EQ(manager.config(), DravikConfig::defaults());
    auto path = home.config_dir() / "config.toml";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(read_file(path).value(), default_text());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(home.config_dir()), 0700u);
    // Reads from disk again, independently of what the manager holds in memory.
    auto again = DravikConfig::load();
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value(), DravikConfig::defaults());
}

TEST(ConfigFile, UnreadableFileStaysUntilTheFirstSaveKeepsACopy) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    auto path = home.config_dir() / "config.toml";
    const std::string broken = "this is [not toml\n";
    // The temporary stream closes at the end of the statement, so the text is on disk before load
    // reads it.
    std::ofstream(path) << broken;
    auto load = DravikConfig::load();
    ASSERT_TRUE(load.is_error());
    EXPECT_EQ(load.error().message, "Failed to parse config TOML at " + quote_path(path));
    auto manager = ConfigManager::create();
    EXPECT_EQ(manager.config(), DravikConfig::defaults());
    // Falling back to defaults must not overwrite what the user wrote.
    EXPECT_EQ(read_file(path).value(), broken);

    // Differs from the default "devnet", so the later load proves that the save reached the file.
    manager.config().general.default_cluster = "localnet";
    ASSERT_TRUE(manager.save().is_ok());
    int backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.config_dir())) {
        // Only the prefix is compared, as the rest of the backup name is not fixed here.
        if (entry.path().filename().string().rfind("config.toml.bak-", 0) == 0) {
            ++backups;
            EXPECT_EQ(read_file(entry.path()).value(), broken);
        }
    }
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(DravikConfig::load().value().general.default_cluster, "localnet");
    ASSERT_TRUE(manager.save().is_ok());  // later saves keep no further copies
    int after = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.config_dir()))
        after += entry.path().filename().string().rfind("config.toml.bak-", 0) == 0;
    EXPECT_EQ(after, 1);
}

TEST(ConfigFile, InvalidUtf8IsAReadFailure) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    auto path = home.config_dir() / "config.toml";
    // Bytes 0xff and 0xfe cannot occur in UTF-8. The expected message speaks of reading, not
    // parsing, which separates this failure from broken TOML.
    std::ofstream(path, std::ios::binary) << "agents = []\n\xff\xfe\n";
    auto load = DravikConfig::load();
    ASSERT_TRUE(load.is_error());
    EXPECT_EQ(load.error().message, "Failed to read config at " + quote_path(path));
}

TEST(ConfigFile, UnsetOrEmptyHomeUsesTheCurrentFolder) {
    testing::TempHome home;
    auto old = std::filesystem::current_path();
    // With no home the path is relative, so the temporary folder becomes the current one to keep
    // the files out of the real working folder.
    std::filesystem::current_path(home.path());
    for (bool empty : {false, true}) {
        testing::ScopedEnv env;
        if (empty)
            env.set("HOME", "");
        else
            env.unset("HOME");
        // Normalising makes "./.config" and ".config" compare equal.
        EXPECT_EQ(DravikConfig::config_dir().lexically_normal(),
                  std::filesystem::path(".config/quorvel-dravik"));
        auto manager = ConfigManager::create();
        EXPECT_TRUE(std::filesystem::exists(home.path() / ".config/quorvel-dravik/config.toml"));
        // Removed so that the second round has to create the file itself.
        std::filesystem::remove_all(home.path() / ".config");
    }
    // The current folder belongs to the whole process, so later tests would otherwise start in the
    // temporary one.
    std::filesystem::current_path(old);
}

TEST(ConfigFile, QuotedPathsEscapeQuotesAndControls) {
    EXPECT_EQ(quote_path("/tmp/a\"b\\c\nd"), "\"/tmp/a\\\"b\\\\c\\nd\"");
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {std::string("\0", 1), R"("\0")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"\t\r\b\f", R"("\t\r\u{8}\u{c}")"},
        {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace dravik
