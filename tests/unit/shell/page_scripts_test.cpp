/*
 * Checks how inline scripts are found in a page and how a script's hash is written, first on small
 * fixed inputs. The last test then joins the two: it walks the assets built into the program,
 * recomputes the hashes from each page's text and compares them with the stored tables. A mistake
 * in the finder or the hash would therefore also show there as a mismatch.
 */
#include "shell/page_scripts.h"

#include <gtest/gtest.h>

#include "shell/asset_store.h"

namespace dravik::shell {
namespace {

struct InlineCase {
    const char* name;
    const char* html;
    std::vector<std::string_view> scripts;
};

class InlineScripts : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineScripts, FindsTheTextOfEveryScriptWithoutSrc) {
    EXPECT_EQ(inline_scripts(GetParam().html), GetParam().scripts);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, InlineScripts,
    ::testing::Values(
        InlineCase{"plain", "<p>x</p><script>a()</script><script>b()</script>", {"a()", "b()"}},
        InlineCase{"external_skipped", "<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
        InlineCase{
            "src_unquoted_upper", "<SCRIPT SRC=/x.js></SCRIPT><Script type=module>m()</sCrIpT>", {"m()"}},
        InlineCase{"quoted_gt_in_attribute", "<script data-x=\"a>b\">q()</script>", {"q()"}},
        InlineCase{"blanks_kept_exactly", "<script>\n  x = 1;\n</script>", {"\n  x = 1;\n"}},
        InlineCase{"empty_script", "<script></script>", {""}},
        InlineCase{"json_data_block", "<script type=\"application/json\">{\"a\":1}</script>", {"{\"a\":1}"}},
        InlineCase{"comment_skipped", "<!-- <script>no()</script> --><script>yes()</script>", {"yes()"}},
        InlineCase{"not_a_script_tag", "<scripts>x</scripts><script-x>y</script-x>", {}},
        InlineCase{"unclosed_runs_to_end", "<script>tail()", {"tail()"}},
        InlineCase{"src_word_in_value_only", "<script data-note=\"src\">v()</script>", {"v()"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptHash, IsTheQuotedBase64Sha256) {
    EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash_source("alert('Hello, world.');"),
              "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
    // The length is fixed whatever the input: 8 characters of "'sha256-", 44 of base64 for the 32
    // digest bytes, and the closing quote make 53.
    EXPECT_EQ(script_hash_source("x").size(), 53u);
}

// The size is compared first because the subtraction is unsigned: a text shorter than the suffix
// would wrap to a huge offset and make substr throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The tables compiled into this build agree with the export they came from: every page's
// hashes are those of its inline scripts, and every script file has its hash listed.
TEST(EmbeddedAssets, HashesMatchTheEmbeddedFiles) {
    AssetStore store = AssetStore::embedded();
    ASSERT_TRUE(store.contains("/index.html"));
    std::size_t pages = 0, script_files = 0;
    const auto& global = store.tables().global_hashes;
    store.for_each([&](std::string_view path, std::string_view) {
        auto body = store.get(path);
        // ASSERT returns from the lambda only, so a file that cannot be read is reported and the
        // walk goes on with the next path.
        ASSERT_TRUE(body) << path;
        if (ends_with(path, ".html")) {
            ++pages;
            // The order counts: the global hashes come first, then the page's own in document
            // order, and a script that stands twice is expected twice.
            std::vector<std::string> expected(global.begin(), global.end());
            for (auto script : inline_scripts(*body)) expected.push_back(script_hash_source(script));
            auto actual = store.script_hashes(path);
            EXPECT_EQ(std::vector<std::string>(actual.begin(), actual.end()), expected) << path;
        }
        if (ends_with(path, ".js") || ends_with(path, ".mjs")) {
            ++script_files;
            auto hash = script_hash_source(*body);
            EXPECT_NE(std::find(global.begin(), global.end(), hash), global.end()) << path;
        }
    });
    EXPECT_GT(pages, 0u);
    // With every script file found in the list above, equal counts leave no room for a stale extra
    // hash. Two script files with the same text would still need two entries.
    EXPECT_EQ(global.size(), script_files);
}

}  // namespace
}  // namespace dravik::shell
