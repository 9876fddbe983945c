#include "util/masking.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

namespace dravik {
namespace {

struct UriFree {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

struct CharsFree {
    void operator()(char* text) const { g_free(text); }
};

// Components are kept as written (no decoding), so what stays is byte for byte the input.
constexpr auto kParseFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);

UriPtr parse(std::string_view text) {
    // GUri reads a C string: a NUL inside would silently end the URL early.
    if (text.find('\0') != std::string_view::npos) return nullptr;
    const std::string owned(text);
    return UriPtr(g_uri_parse(owned.c_str(), kParseFlags, nullptr));
}

struct Masks {
    bool user_info = true;
    bool path = true;
    bool query = true;
    bool fragment = true;
};

const char* masked_or(bool mask, const char* part) {
    if (part == nullptr) return nullptr;
    return mask ? kMask.data() : part;
}

// Every non-empty segment of the path masked; the slashes stay, so the shape shows.
std::string masked_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) out += kMask;
        if (end < path.size()) out += '/';
        start = end + 1;
    }
    return out;
}

std::optional<std::string> rebuild(std::string_view text, const Masks& masks) {
    UriPtr uri = parse(text);
    if (!uri) return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    // GUri leaves a second "@" in the host ("u:p@ss@host"): no host holds one, and taking it for
    // one would show the end of the password.
    if (host == nullptr || *host == '\0' || std::string_view(host).find('@') != std::string_view::npos)
        return std::nullopt;
    const std::string path = masks.path ? masked_path(g_uri_get_path(uri.get())) : g_uri_get_path(uri.get());
    std::unique_ptr<char, CharsFree> joined(g_uri_join(
        kParseFlags, g_uri_get_scheme(uri.get()), masked_or(masks.user_info, g_uri_get_userinfo(uri.get())),
        host, g_uri_get_port(uri.get()), path.c_str(), masked_or(masks.query, g_uri_get_query(uri.get())),
        masked_or(masks.fragment, g_uri_get_fragment(uri.get()))));
    if (!joined) return std::nullopt;
    return std::string(joined.get());
}

constexpr std::array<std::string_view, 5> kSecretWords = {"token", "key", "secret", "password", "auth"};

bool names_secret(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool looks_like_url(std::string_view text) {
    return text.find("://") != std::string_view::npos;
}

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where a URL written in free text ends: at white space, a quote or a bracket that no URL holds.
bool ends_url(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '`';
}

}  // namespace

std::string mask_url(std::string_view url) {
    return rebuild(url, Masks{}).value_or(std::string(kMask));
}

std::string mask_url_user_info(std::string_view url) {
    UriPtr uri = parse(url);
    // Without user info, or when it does not parse, there is nothing the parser could show us
    // to cut; a text that is no URL is masked whole rather than guessed at.
    if (!uri) return std::string(kMask);
    if (g_uri_get_userinfo(uri.get()) == nullptr) return std::string(url);
    return rebuild(url, Masks{true, false, false, false}).value_or(std::string(kMask));
}

std::vector<std::string> mask_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    bool value_is_secret = false;
    for (const auto& arg : args) {
        if (value_is_secret) {
            value_is_secret = false;
            out.emplace_back(kMask);
            continue;
        }
        const bool option = arg.size() > 1 && arg[0] == '-';
        const std::size_t equals = arg.find('=');
        if (equals != std::string::npos && names_secret(std::string_view(arg).substr(0, equals))) {
            out.push_back(arg.substr(0, equals + 1) + std::string(kMask));
            continue;
        }
        if (option && equals == std::string::npos && names_secret(arg)) {
            value_is_secret = true;
            out.push_back(arg);
            continue;
        }
        if (equals != std::string::npos && looks_like_url(std::string_view(arg).substr(equals + 1))) {
            out.push_back(arg.substr(0, equals + 1) + mask_url(std::string_view(arg).substr(equals + 1)));
            continue;
        }
        out.push_back(looks_like_url(arg) ? mask_url(arg) : arg);
    }
    return out;
}

std::string mask_urls_in_line(std::string_view line) {
    std::string out;
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const std::size_t marker = line.find("://", search);
        if (marker == std::string_view::npos) break;
        std::size_t start = marker;
        while (start > copied && is_scheme_char(line[start - 1])) --start;
        std::size_t end = marker + 3;
        while (end < line.size() && !ends_url(line[end])) ++end;
        search = end;
        if (start == marker) continue;  // "://" with no scheme before it
        // A URL at the end of a sentence keeps its full stop or comma outside.
        std::size_t url_end = end;
        while (url_end > marker + 3 && (line[url_end - 1] == '.' || line[url_end - 1] == ',' ||
                                        line[url_end - 1] == ')' || line[url_end - 1] == ';'))
            --url_end;
        const std::string_view url = line.substr(start, url_end - start);
        auto masked = rebuild(url, Masks{true, false, true, true});
        out.append(line.substr(copied, start - copied));
        out += masked ? *masked : std::string(kMask);
        copied = url_end;
    }
    out.append(line.substr(copied));
    return out;
}

}  // namespace dravik
