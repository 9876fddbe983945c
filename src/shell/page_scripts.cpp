/*
 * Finds the inline scripts in an HTML text and, separately, turns a script's text into a quoted
 * sha256 source as used in a Content-Security-Policy. The search is one forward pass: it jumps
 * from '<' to '<', steps over comments, reads a script tag's attributes to find where its body
 * starts, then looks for the closing tag. The results are views into the given HTML, which must
 * outlive them.
 */
#include "shell/page_scripts.h"

#include <algorithm>
#include <cctype>

#include "util/codec.h"
#include "util/sha256.h"

namespace dravik::shell {
namespace {

// word must be lower case, as only text is folded. at must not exceed text.size(), or the unsigned
// subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    return true;
}

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        if (starts_with_nocase(text, i, word)) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of a tag from just after its name; returns the position after '>' and
// whether a src attribute was present.
std::size_t scan_attributes(std::string_view html, std::size_t pos, bool& has_src) {
    has_src = false;
    while (pos < html.size()) {
        char c = html[pos];
        if (c == '>') return pos + 1;
        if (is_space(c) || c == '/') {
            ++pos;
            continue;
        }
        std::size_t name_start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
               html[pos] != '/')
            ++pos;
        std::string name(html.substr(name_start, pos - name_start));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (name == "src") has_src = true;
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos])) ++pos;
            // A quoted value is skipped whole, so a '>' or the word src inside it neither ends the
            // tag nor counts as an attribute.
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                char quote = html[pos++];
                while (pos < html.size() && html[pos] != quote) ++pos;
                if (pos < html.size()) ++pos;
            } else {
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
            }
        }
    }
    return pos;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while (pos < html.size()) {
        std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) break;
        // Markup inside a comment yields no scripts; a comment that is never closed takes the rest
        // of the text.
        if (html.compare(lt, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", lt + 4);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        // "<script" followed by a blank, '/' or '>' (not "<scripts" or "<script-x").
        if (!starts_with_nocase(html, lt + 1, "script") || lt + 7 >= html.size() ||
            !(is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/')) {
            // Moves past this '<' only, so a tag starting right after it is still found.
            pos = lt + 1;
            continue;
        }
        bool has_src = false;
        std::size_t body = scan_attributes(html, lt + 7, has_src);
        std::size_t close = find_nocase(html, "</script", body);
        std::size_t body_end = close == std::string_view::npos ? html.size() : close;
        if (!has_src) scripts.push_back(html.substr(body, body_end - body));
        // The 8 is the length of "</script". For "<script>a()</script>" the body starts at 8,
        // close is 11, the view is "a()", and the search resumes at 19, on the final '>'.
        pos = close == std::string_view::npos ? html.size() : close + 8;
    }
    return scripts;
}

// The hash covers the exact bytes given, so a changed blank or line break gives another source.
// The single quotes are part of the policy's syntax.
std::string script_hash_source(std::string_view script_text) {
    ensure_sodium();
    auto digest = sha256(script_text);
    return "'sha256-" + base64_encode(digest) + "'";
}

}  // namespace dravik::shell
