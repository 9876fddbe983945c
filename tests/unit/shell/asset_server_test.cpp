/*
 * Builds small sets of Brotli-compressed assets in memory and checks three stages: which asset a
 * request path leads to, which headers go out with it, and how a first screen is put into a page.
 * The fixtures own the compressed bytes and make stores from tables over their members, so keep a
 * fixture alive for as long as a store taken from it is used. The resolve cases and header tests
 * run whole requests through serve_asset, while path cutting, stream decoding and template
 * insertion are also tested by direct calls, which narrows a failure down to one stage.
 */
#include "shell/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "shell/app_context.h"
#include "shell/first_screen.h"
#include "shell/page_scripts.h"

namespace dravik::shell {
namespace {

// The encoder reads size as the room it has and writes back the length it used, so the buffer
// starts at the worst case and is cut to the real stream afterwards. Without the final resize,
// leftover zero bytes would follow the stream, and brotli_decode refuses bytes after the end.
std::string compress(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
// The explicit length is needed because the text begins with a zero byte: built from the pointer
// alone, the string would be empty.
const std::string kWasm = std::string("\0asm\1\0\0\0", 8);

// A small export: pages, a route payload, scripts, styles and images; one corrupt stream.
class Fixture {
public:
    // The order of steps matters: both maps must be complete before the entries are made from
    // them, and m_hash_texts must have its final size before any view into it is taken.
    Fixture() {
        add("/index.html", "<html><script>boot()</script><script src=\"/app.js\"></script></html>");
        add("/agents.html", "<html><script>agents()</script></html>");
        add("/agents/view.html", "<html>view</html>");
        add("/agents/view.txt", "payload");
        add("/docs/index.html", "<html>docs</html>");
        add("/app.js", "console.log(1)");
        add("/style.css", "body{}");
        add("/data.json", "{}");
        add("/logo.png", kPng);
        add("/icon.svg", "<svg></svg>");
        add("/mod.wasm", kWasm);
        add("/favicon.ico", std::string("\0\0\1\0\1\0", 6));
        add("/blob.bin", "opaque");
        add("/odd.xyz", "plain words");
        add("/name with space.txt", "spaced");
        // Stored without going through add, so the path is in the table while its bytes cannot be
        // decoded. A request for /broken therefore finds a candidate and still has to end at the
        // index.
        m_compressed["/broken.html"] = "not a brotli stream at all";
        m_decoded["/broken.html"] = 0;
        // Walking the ordered map yields the entries sorted by path, whatever the order of the add
        // calls; /index.html is added first but lands after /agents.html.
        for (const auto& [path, bytes] : m_compressed) m_entries.push_back({path, bytes, m_decoded[path]});

        // Each text has one place: the hash of app.js applies to all pages, that of boot() to the
        // index and that of agents() to the agents page. This lets a test tell a page's own hash
        // from another page's.
        m_hash_texts = {script_hash_source("console.log(1)"), script_hash_source("boot()"),
                        script_hash_source("agents()")};
        m_global = {m_hash_texts[0]};
        m_index = {m_hash_texts[1]};
        m_agents = {m_hash_texts[2]};
        m_pages = {{"/agents.html", m_agents}, {"/index.html", m_index}};
    }
    // A copy would hold string views that still point into the original's m_hash_texts.
    Fixture(const Fixture&) = delete;

    AssetStore store() const { return AssetStore(AssetTables{m_entries, m_global, m_pages}); }

private:
    void add(const std::string& path, const std::string& bytes) {
        m_compressed[path] = compress(bytes);
        m_decoded[path] = bytes.size();
    }

    std::map<std::string, std::string> m_compressed;  // ordered: the tables are sorted by path
    // Length of each asset before compression, which its entry carries beside the compressed
    // bytes.
    std::map<std::string, std::size_t> m_decoded;
    std::vector<AssetEntry> m_entries;
    // Owns the characters behind the views in m_global, m_index and m_agents. Adding or changing a
    // text once those are filled could leave them dangling.
    std::vector<std::string> m_hash_texts;
    std::vector<std::string_view> m_global, m_index, m_agents;
    std::vector<PageHashes> m_pages;
};

struct ResolveCase {
    const char* request;
    const char* resolved;
    const char* type;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {
protected:
    Fixture fixture;
};

// No policy is passed, since only the path and the type matter here. The ASSERT ends the test
// before value() is read from a failed result.
TEST_P(Resolve, FindsTheAssetAndItsType) {
    auto served = serve_asset(fixture.store(), GetParam().request, std::nullopt);
    ASSERT_TRUE(served.is_ok()) << served.error();
    EXPECT_EQ(served.value().resolved_path, GetParam().resolved);
    EXPECT_EQ(served.value().content_type, GetParam().type);
}

// /agents has no entry of that exact name and gets /agents.html; /docs has no /docs.html either
// and gets /docs/index.html; /a/b/c matches nothing and gets the index. /Agents also ends at the
// index, because matching respects case. An unknown extension such as .xyz is typed as text/html.
// The generated names hold only the case number, as googletest does not accept slashes or other
// punctuation from the paths in a test name.
INSTANTIATE_TEST_SUITE_P(
    Paths, Resolve,
    ::testing::Values(ResolveCase{"/", "/index.html", "text/html"},
                      ResolveCase{"", "/index.html", "text/html"},
                      ResolveCase{"/agents", "/agents.html", "text/html"},
                      ResolveCase{"/agents/", "/agents.html", "text/html"},
                      ResolveCase{"/agents/view?id=3", "/agents/view.html", "text/html"},
                      ResolveCase{"/agents/view#top", "/agents/view.html", "text/html"},
                      ResolveCase{"/agents/view.txt?_rsc=1", "/agents/view.txt", "text/plain"},
                      ResolveCase{"/docs", "/docs/index.html", "text/html"},
                      ResolveCase{"/%61gents", "/agents.html", "text/html"},
                      ResolveCase{"/name%20with%20space.txt", "/name with space.txt", "text/plain"},
                      ResolveCase{"/a/b/c", "/index.html", "text/html"},
                      ResolveCase{"/Agents", "/index.html", "text/html"},
                      ResolveCase{"/app.js", "/app.js", "text/javascript"},
                      ResolveCase{"/style.css", "/style.css", "text/css"},
                      ResolveCase{"/data.json", "/data.json", "application/json"},
                      ResolveCase{"/logo.png", "/logo.png", "image/png"},
                      ResolveCase{"/icon.svg", "/icon.svg", "image/svg+xml"},
                      ResolveCase{"/mod.wasm", "/mod.wasm", "application/wasm"},
                      ResolveCase{"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
                      ResolveCase{"/blob.bin", "/blob.bin", "application/octet-stream"},
                      ResolveCase{"/odd.xyz", "/odd.xyz", "text/html"},
                      // The type follows the requested name, not the fallback that was served.
                      ResolveCase{"/missing.js", "/index.html", "text/javascript"},
                      // A stream that does not decode counts as absent.
                      ResolveCase{"/broken", "/index.html", "text/html"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The result has no leading slash, unlike the paths in the asset table. A percent sign counts as
// an escape only with two hex digits after it, so 100% and %zz come out unchanged while %2F turns
// into a slash.
TEST(NormaliseRequestPath, CutsDecodesAndTrims) {
    EXPECT_EQ(normalise_request_path("/agents/view?id=1#x"), "agents/view");
    EXPECT_EQ(normalise_request_path("/agents/"), "agents");
    // Stripping both slashes leaves an empty text, and an empty path stands for the index.
    EXPECT_EQ(normalise_request_path("//"), "index.html") << "one trailing, then one leading slash";
    EXPECT_EQ(normalise_request_path("/a%2Fb"), "a/b");
    EXPECT_EQ(normalise_request_path("/100%"), "100%") << "a bad escape stays as it is";
    EXPECT_EQ(normalise_request_path("/%zz"), "%zz");
}

// The policy passed in is extended for each page: the hash shared by all pages comes first, then
// the page's own, both at the end of script-src. A script gets the origin header but no policy,
// and without a policy argument even a page goes out without one.
TEST(ServeAsset, PagesCarryTheirPolicyAndEveryResponseTheOrigin) {
    Fixture fixture;
    std::optional<std::string> policy = std::string(kContentSecurityPolicy);
    auto page = serve_asset(fixture.store(), "/", policy);
    ASSERT_TRUE(page.is_ok());
    // Put into a map so that headers can be looked up by name. A missing header then reads as an
    // empty string, which makes the comparison fail instead of ending the test with an exception.
    std::map<std::string, std::string> headers(page.value().headers.begin(), page.value().headers.end());
    EXPECT_EQ(headers["Content-Type"], "text/html");
    EXPECT_EQ(headers["Access-Control-Allow-Origin"], "dravik://localhost");
    const std::string& csp = headers["Content-Security-Policy"];
    // The closing semicolon is part of the searched text, so this also proves that nothing follows
    // the two hashes in script-src.
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' " + script_hash_source("console.log(1)") + " " +
                       script_hash_source("boot()") + ";"),
              std::string::npos)
        << csp;
    EXPECT_EQ(csp.find(script_hash_source("agents()")), std::string::npos) << "another page's hash";
    EXPECT_NE(csp.find("; object-src 'none'; base-uri 'self'; form-action 'none';"), std::string::npos)
        << csp;

    auto agents = serve_asset(fixture.store(), "/agents", policy);
    std::map<std::string, std::string> agent_headers(agents.value().headers.begin(),
                                                     agents.value().headers.end());
    EXPECT_NE(agent_headers["Content-Security-Policy"].find(script_hash_source("agents()")),
              std::string::npos);

    auto script = serve_asset(fixture.store(), "/app.js", policy);
    std::map<std::string, std::string> script_headers(script.value().headers.begin(),
                                                      script.value().headers.end());
    // count looks without inserting, whereas operator[] would create the entry and could not tell
    // a missing header from an empty one.
    EXPECT_EQ(script_headers.count("Content-Security-Policy"), 0u);
    EXPECT_EQ(script_headers["Access-Control-Allow-Origin"], "dravik://localhost");

    auto no_policy = serve_asset(fixture.store(), "/", std::nullopt);
    for (const auto& [name, value] : no_policy.value().headers) EXPECT_NE(name, "Content-Security-Policy");
}

// The store has a single entry and no index. /a.txt matches exactly, but /b matches nothing and
// the last resort, /index.html, is absent too, so the result is an error.
TEST(ServeAsset, FailsOnlyWhenEvenTheIndexIsMissing) {
    std::string compressed = compress("x");
    // The 1 is the length of the decoded text, the single letter x, and not that of the compressed
    // stream. Both the bytes and the array are declared before the store and so outlive it.
    AssetEntry entries[] = {{"/a.txt", compressed, 1}};
    AssetStore store(AssetTables{entries, {}, {}});
    EXPECT_TRUE(serve_asset(store, "/a.txt", std::nullopt).is_ok());
    EXPECT_TRUE(serve_asset(store, "/b", std::nullopt).is_error());
}

TEST(AssetStore, DecodesAndRejectsBadStreams) {
    std::string big(200000, 'z');
    // Every seventh character becomes a letter taken from its position (index 0 gives a, 7 gives
    // h, 28 gives c), so the input is more than one long run of the same byte.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    std::string compressed = compress(big);
    // The call gets the stream alone, with no hint of the 200000 bytes to expect, so the output
    // size has to come out of the decoding itself.
    EXPECT_EQ(brotli_decode(compressed), big);
    EXPECT_FALSE(brotli_decode(compressed.substr(0, compressed.size() / 2))) << "truncated";
    EXPECT_FALSE(brotli_decode(compressed + "trailing")) << "bytes after the stream";
    EXPECT_FALSE(brotli_decode("garbage"));
}

// ---- the gate's first screen put into a page ----

const std::string kPage =
    R"(<div id="root">loading</div><!--dravik:first-screen--><script src="/first-screen.js"></script>)";
const std::string kAccount = R"(<template lang="it"><input id="usw-name"></template>)";
// Each language has its own mark for the user options, so filling the list must replace every mark
// and not just the first.
const std::string kLogin =
    R"(<template lang="it"><select><option value="" disabled="">Seleziona utente</option><!--dravik:user-options--></select></template>)"
    R"(<template lang="en"><select><option value="" disabled="">Select user</option><!--dravik:user-options--></select></template>)";

class FirstScreenTest : public ::testing::Test {
protected:
    FirstScreenTest()
        : m_account(compress(kAccount)),
          m_login(compress(kLogin)),
          m_entries{{"/first-screen/account.html", m_account, kAccount.size()},
                    {"/first-screen/login.html", m_login, kLogin.size()}} {}

    // count cuts the table from its end. The account's entry comes before the login's, so store(1)
    // still has the account templates but lacks those of the login.
    AssetStore store(std::size_t count = 2) const {
        return AssetStore(AssetTables{std::span<const AssetEntry>(m_entries.data(), count), {}, {}});
    }

private:
    // Declared before m_entries because members are initialised in declaration order and the
    // entries are built from these two strings.
    std::string m_account, m_login;
    std::vector<AssetEntry> m_entries;
};

// The expected page repeats the text of kPage on both sides of its mark but leaves out the mark
// itself, so a comparison also proves that the mark was replaced and not merely followed by the
// templates.
std::string page_with(std::string_view templates) {
    return R"(<div id="root">loading</div>)" + std::string(templates) +
           R"(<script src="/first-screen.js"></script>)";
}

TEST_F(FirstScreenTest, PutsTheScreensTemplatesInThePage) {
    EXPECT_EQ(with_first_screen(kPage, store(), {FirstScreen::Kind::Account, {}}), page_with(kAccount));
}

// The first name holds the five characters that have a meaning in HTML text or quoted attributes,
// and each must come out escaped. The active user's option is the one marked as selected, and the
// placeholder then stays unmarked.
TEST_F(FirstScreenTest, ListsTheUsersAsTextWithTheActiveOneChosen) {
    FirstScreen login{FirstScreen::Kind::Login,
                      {{"usr_1", "Ada <b>&</b> \"O'Hara\"", false}, {"usr_2", "Bob", true}}};
    const std::string options =
        R"(<option value="usr_1">Ada &lt;b&gt;&amp;&lt;/b&gt; &quot;O&#x27;Hara&quot;</option>)"
        R"(<option value="usr_2" selected="">Bob</option>)";
    std::string expected = kLogin;
    // Fills both language templates. The loop ends because the options do not contain the mark
    // that they replace.
    for (auto at = expected.find(kUserOptionsMark); at != std::string::npos;
         at = expected.find(kUserOptionsMark))
        expected.replace(at, kUserOptionsMark.size(), options);
    EXPECT_EQ(with_first_screen(kPage, store(), login), page_with(expected));
}

// With no active user the disabled placeholder must be marked as selected. Otherwise a browser
// would choose the first option that is not disabled, here Ada, as if somebody had picked that
// user.
TEST_F(FirstScreenTest, WithoutAChosenUserTheListShowsItsFirstEntry) {
    auto page = with_first_screen(kPage, store(), {FirstScreen::Kind::Login, {{"usr_1", "Ada", false}}});
    EXPECT_NE(
        page.find(
            R"(<option value="" disabled="" selected="">Seleziona utente</option><option value="usr_1">Ada</option>)"),
        std::string::npos);
    // The second language has a placeholder of its own, which needs the same mark.
    EXPECT_NE(page.find(R"(<option value="" disabled="" selected="">Select user</option>)"),
              std::string::npos);
}

// Two ways to have nothing to insert: a page without the mark, and a store without the wanted
// templates. In the second case the mark stays in the page as well, since the result must equal
// kPage.
TEST_F(FirstScreenTest, LeavesThePageAsItWasWithoutAPlaceOrAScreen) {
    const std::string bare = R"(<div id="root">loading</div>)";
    EXPECT_EQ(with_first_screen(bare, store(), {FirstScreen::Kind::Account, {}}), bare);
    // An export without the login's templates (only the first entry, the account's, is kept).
    EXPECT_EQ(with_first_screen(kPage, store(1), {FirstScreen::Kind::Login, {{"usr_1", "Ada", true}}}),
              kPage);
}

// Names have no length rule, but what they add to a served page is bounded: past the limit the
// page keeps its loading screen for the pages' own render to draw the login.
TEST_F(FirstScreenTest, UsersPastTheLimitLeaveTheScreenToThePages) {
    struct Case {
        const char* name;
        std::vector<FirstScreen::User> users;
        bool drawn;
    };
    // kLogin has two places for the options: each user's option is written twice.
    const std::size_t half = kFirstScreenDataLimit / 2;
    std::vector<FirstScreen::User> many;
    // None of these names is near the limit by itself; only their sum passes it, so the check must
    // add up the whole list.
    for (int i = 0; i < 2000; ++i)
        many.push_back({"usr_" + std::to_string(i), "User number " + std::to_string(i)});
    // A name of half characters, written twice, already fills the limit, and the option markup
    // takes it over. An ampersand grows to five characters when escaped, so half / 4 of them make
    // 1.25 times half in each copy. Taking 100 characters off half frees 200 in total, enough for
    // the markup around both copies.
    const Case cases[] = {
        {"a name of 8 MiB", {{"usr_1", std::string(8 << 20, 'n'), true}}, false},
        {"a name just past the limit", {{"usr_1", std::string(half, 'n'), false}}, false},
        {"a name whose escape passes the limit", {{"usr_1", std::string(half / 4, '&'), false}}, false},
        {"many short names", many, false},
        {"a long name within the limit", {{"usr_1", std::string(half - 100, 'n'), false}}, true},
        {"a huge name beside a short one",
         {{"usr_1", "Ada", true}, {"usr_2", std::string(1 << 20, 'n')}},
         false},
    };
    for (const auto& c : cases) {
        const auto page = with_first_screen(kPage, store(), {FirstScreen::Kind::Login, c.users});
        // Holds for each case, drawn or not: the page may grow by the templates and the limit and
        // by no more.
        EXPECT_LE(page.size(), kPage.size() + kLogin.size() + kFirstScreenDataLimit) << c.name;
        // The list is drawn whole or not at all. Past the limit the page must come back unchanged,
        // so a shortened list would fail here, even one that kept the short name beside the huge
        // one.
        if (c.drawn)
            EXPECT_NE(page.find(R"(<option value="usr_1">)"), std::string::npos) << c.name;
        else
            EXPECT_EQ(page, kPage) << c.name;
    }
}

}  // namespace
}  // namespace dravik::shell
