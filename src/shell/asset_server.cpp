/*
 * Turns a request path into an embedded asset with its content type and headers. serve_asset
 * normalises the path, probes the store under up to three names and falls back to the root page
 * when none is found. The content type follows from the requested name and the decoded body, so
 * the body must be in place first, whereas the security policy goes by the name that was resolved.
 */
#include "shell/asset_server.h"

#include <array>

#include "shell/csp.h"
#include "util/log.h"

namespace dravik::shell {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a single pass: "%2F" becomes 2 * 16 + 15 = 47, a slash, while "%2541" becomes "%41" and
// stays so. An incomplete or non-hex escape such as "%4" or "%zz" is copied through unchanged
// instead of failing.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Types recognised from a file's first bytes; text formats are left to the extension.
std::string_view sniff(std::string_view bytes) {
    struct Signature {
        std::string_view magic;
        std::size_t offset;
        std::string_view type;
    };
    // The entries that begin with a zero byte need an explicit length, since a plain literal would
    // end at that byte and give an empty magic, which matches any input.
    static constexpr std::array<Signature, 11> kSignatures{{
        {"\x89PNG\r\n\x1a\n", 0, "image/png"},
        {"\xff\xd8\xff", 0, "image/jpeg"},
        {"GIF87a", 0, "image/gif"},
        {"GIF89a", 0, "image/gif"},
        {"WEBP", 8, "image/webp"},
        {"BM", 0, "image/bmp"},
        {std::string_view("\0\0\1\0", 4), 0, "image/vnd.microsoft.icon"},
        {"wOFF", 0, "font/woff"},
        {"wOF2", 0, "font/woff2"},
        {std::string_view("\0asm", 4), 0, "application/wasm"},
        {"%PDF-", 0, "application/pdf"},
    }};
    for (const auto& sig : kSignatures) {
        if (bytes.size() >= sig.offset + sig.magic.size() &&
            bytes.substr(sig.offset, sig.magic.size()) == sig.magic) {
            // "WEBP" sits at offset 8, behind the RIFF tag and a four-byte size. RIFF is a
            // container shared by other formats, so both marks are required.
            if (sig.type == "image/webp" && !starts_with(bytes, "RIFF")) continue;
            return sig.type;
        }
    }
    return {};
}

std::string_view type_by_extension(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".txt", "text/plain"},
        {".ico", "image/vnd.microsoft.icon"},
        {".bin", "application/octet-stream"},
    }};
    for (const auto& [ext, type] : kTypes) {
        if (ends_with(path, ext)) return type;
    }
    // Page routes such as "agents" carry no extension, so the default has to be HTML for them to
    // display as pages.
    return "text/html";
}

// Looked up once: the registry lookup takes a lock, and the bridge logs on every call.
constinit log::Target logger{"quorvel_dravik_lib::shell"};

}  // namespace

std::string normalise_request_path(std::string_view path) {
    // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the name:
    // "/a%3Fb?x=1" becomes "a?b".
    std::size_t cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (ends_with(path, "/")) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (starts_with(decoded, "/")) decoded.erase(0, 1);
    if (decoded.empty()) decoded = "index.html";
    return decoded;
}

std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
    // SVG is text without a signature in the table and is not in the extension list either, so
    // without this test it would end up as "text/html".
    if (ends_with(requested_path, ".svg")) return "image/svg+xml";
    if (auto sniffed = sniff(bytes); !sniffed.empty()) return std::string(sniffed);
    return std::string(type_by_extension(requested_path));
}

Result<ServedAsset, std::string> serve_asset(const AssetStore& store, std::string_view path_query_fragment,
                                             const std::optional<std::string>& policy) {
    std::string requested = normalise_request_path(path_query_fragment);
    // Store paths begin with a slash, which normalising removed. For "agents" the probes are
    // "/agents", "/agents.html" and "/agents/index.html", in that order, and the first hit wins.
    std::string key = "/" + requested;
    ServedAsset served;
    std::optional<std::string> body;
    // A stream that does not decode counts as absent.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        body = store.get(candidate);
        // Tests presence, not length: an asset that decodes to an empty string still counts as
        // found.
        if (body) {
            served.resolved_path = candidate;
            break;
        }
    }
    // An empty resolved_path means no probe succeeded, since each candidate starts with a slash.
    // Unknown routes then receive the root page; the request fails only if that page cannot be
    // read either.
    if (served.resolved_path.empty()) {
        logger()->debug("Asset `{}` not found; fallback to index.html", requested);
        served.resolved_path = "/index.html";
        body = store.get(served.resolved_path);
    }
    if (!body) return fail("asset not found: " + requested);
    served.body = std::move(*body);
    served.content_type = content_type_for(requested, served.body);
    served.headers.emplace_back("Content-Type", served.content_type);
    // Tests the resolved name, because "agents" has no suffix while "/agents.html" does. The
    // script hashes are looked up under that same name.
    if (policy && ends_with(served.resolved_path, ".html"))
        served.headers.emplace_back("Content-Security-Policy",
                                    policy_for_page(*policy, store.script_hashes(served.resolved_path)));
    served.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    return served;
}

}  // namespace dravik::shell
