#include "util/masking.h"

#include <glib.h>

#include <algorithm>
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

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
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

namespace {

int effective_port(GUri* uri) {
    const int port = g_uri_get_port(uri);
    if (port >= 0) return port;
    const std::string scheme = lower(g_uri_get_scheme(uri));
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    return -1;
}

bool same_endpoint(GUri* a, GUri* b) {
    const char* host_a = g_uri_get_host(a);
    const char* host_b = g_uri_get_host(b);
    if (host_a == nullptr || host_b == nullptr) return false;
    return lower(g_uri_get_scheme(a)) == lower(g_uri_get_scheme(b)) && lower(host_a) == lower(host_b) &&
           effective_port(a) == effective_port(b);
}

bool has_masked_segment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == kMask) return true;
        start = end + 1;
    }
    return false;
}

// One masked part put back: the stored part when the sent one is the mask, else the sent one.
// None when the stored URL has no such part to give.
std::optional<std::string> restored(const char* sent, const char* stored) {
    if (sent == nullptr || kMask != sent)
        return sent == nullptr ? std::nullopt : std::optional(std::string(sent));
    if (stored == nullptr) return std::nullopt;
    return std::string(stored);
}

}  // namespace

std::optional<std::string> unmask_url(std::string_view sent, const std::vector<std::string_view>& stored) {
    // The whole text as one of the masks shows it (a URL that does not parse is masked whole).
    for (std::string_view url : stored)
        if (sent != url && (sent == mask_url_user_info(url) || sent == mask_url(url)))
            return std::string(url);
    UriPtr uri = parse(sent);
    if (!uri) return sent == kMask ? std::nullopt : std::optional(std::string(sent));
    const char* user_info = g_uri_get_userinfo(uri.get());
    const char* query = g_uri_get_query(uri.get());
    const char* fragment = g_uri_get_fragment(uri.get());
    const std::string path = g_uri_get_path(uri.get());
    const bool masked_path_part = has_masked_segment(path);
    auto is_mask = [](const char* part) { return part != nullptr && kMask == part; };
    if (!is_mask(user_info) && !is_mask(query) && !is_mask(fragment) && !masked_path_part)
        return std::string(sent);
    for (std::string_view url : stored) {
        UriPtr known = parse(url);
        if (!known || !same_endpoint(uri.get(), known.get())) continue;
        const std::string known_path = g_uri_get_path(known.get());
        if (masked_path_part && path != masked_path(known_path)) continue;
        const auto new_user_info = restored(user_info, g_uri_get_userinfo(known.get()));
        const auto new_query = restored(query, g_uri_get_query(known.get()));
        const auto new_fragment = restored(fragment, g_uri_get_fragment(known.get()));
        if ((user_info && !new_user_info) || (query && !new_query) || (fragment && !new_fragment)) continue;
        std::unique_ptr<char, CharsFree> joined(g_uri_join(
            kParseFlags, g_uri_get_scheme(uri.get()), new_user_info ? new_user_info->c_str() : nullptr,
            g_uri_get_host(uri.get()), g_uri_get_port(uri.get()),
            masked_path_part ? known_path.c_str() : path.c_str(), new_query ? new_query->c_str() : nullptr,
            new_fragment ? new_fragment->c_str() : nullptr));
        if (joined) return std::string(joined.get());
    }
    return std::nullopt;
}

}  // namespace dravik
