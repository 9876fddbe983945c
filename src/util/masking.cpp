#include "util/masking.h"

#include <glib.h>
#include <sys/stat.h>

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

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_alnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Found anywhere in a name ("X-Api-Key", "client_secret", "PGPASSWORD"); a match on a harmless
// name only hides a harmless value.
constexpr std::array<std::string_view, 16> kSecretWords = {
    "token", "key",    "secret",  "passw", "passphrase", "pwd",     "auth",     "bearer",
    "cred",  "cookie", "session", "jwt",   "signature",  "private", "mnemonic", "apikey"};
// Only as a whole part of a name ("db_pass", "-pw"): inside a word they are too common ("passed").
constexpr std::array<std::string_view, 5> kSecretParts = {"pass", "pw", "pin", "sig", "seed"};

bool names_secret(std::string_view name) {
    const std::string folded = lower(name);
    if (std::any_of(kSecretWords.begin(), kSecretWords.end(),
                    [&](std::string_view word) { return folded.find(word) != std::string::npos; }))
        return true;
    std::size_t start = 0;
    while (start < folded.size()) {
        std::size_t end = start;
        while (end < folded.size() && is_alnum(folded[end])) ++end;
        const std::string_view part = std::string_view(folded).substr(start, end - start);
        if (std::find(kSecretParts.begin(), kSecretParts.end(), part) != kSecretParts.end()) return true;
        start = end + 1;
    }
    return false;
}

bool looks_like_url(std::string_view text) {
    return text.find("://") != std::string_view::npos;
}

bool is_scheme_char(char c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// Where a URL written in free text ends: at white space, a quote or a bracket that no URL holds.
bool ends_url(char c) {
    return is_space(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Digits in groups joined by "." or ":" (a count, a port, a version, an address with its port).
bool is_number(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_digit(text[i])) continue;
        if ((text[i] == '.' || text[i] == ':') && is_digit(text[i + 1])) continue;
        return false;
    }
    return true;
}

bool is_path_char(char c) {
    return is_alnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~' || c == '+' || c == ',';
}

// A file name a program is commonly handed ("server.js", "config/app.toml"): name parts, the last
// with a short lower-case extension. A token (base64, a JWT) has none of that shape.
bool is_file_name(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = text.substr(dot + 1);
    if (extension.empty() || extension.size() > 5) return false;
    for (char c : extension)
        if (!std::islower(static_cast<unsigned char>(c)) && !is_digit(c)) return false;
    for (char c : text.substr(0, dot))
        if (!is_alnum(c) && c != '_' && c != '-' && c != '.' && c != '/') return false;
    return text.front() != '/' && text.find("//") == std::string_view::npos;
}

// A path: absolute under a folder this machine has ("/usr/…", "/home/…"), or relative from
// ".", ".." or "~"; a base64 text starting with "/" names no such folder.
bool is_path(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_path_char)) return false;
    if (text == "." || text == ".." || text == "~" || text == "/") return true;
    if (text.rfind("./", 0) == 0 || text.rfind("../", 0) == 0 || text.rfind("~/", 0) == 0) return true;
    if (text.front() == '/') {
        const std::size_t end = text.find('/', 1);
        const std::string top(text.substr(0, end));
        struct stat info {};
        return ::stat(top.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    return is_file_name(text);
}

// The allow-list of a value: numbers and paths as written, a URL's endpoint, nothing else.
std::string shown_value(std::string_view value) {
    if (value.empty() || is_number(value) || is_path(value)) return std::string(value);
    if (looks_like_url(value)) return rebuild(value, Masks{}).value_or(std::string(kMask));
    return std::string(kMask);
}

bool is_option_name(std::string_view name) {
    if (name.empty() || !is_alnum(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_alnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool is_variable_name(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name.front())) || name.front() == '_'))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

struct MaskedArgument {
    std::string text;
    bool next_is_secret = false;  // an option whose name says secret, its value to come
};

MaskedArgument mask_argument(const std::string& arg) {
    const std::string_view text = arg;
    if (text == "-" || text == "--") return {arg};
    if (text.rfind("--", 0) == 0) {
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(2, equals == std::string_view::npos ? equals : equals - 2);
        if (!is_option_name(name)) return {std::string(kMask)};
        if (equals == std::string_view::npos) return {arg, names_secret(name)};
        const std::string_view value = text.substr(equals + 1);
        return {std::string(text.substr(0, equals + 1)) +
                (names_secret(name) ? std::string(kMask) : shown_value(value))};
    }
    if (text.size() >= 2 && text.front() == '-' && !is_number(text)) {
        // "-p" is a name; what follows it in the same word is its value ("-psecret", "-p8080").
        if (!is_alnum(text[1])) return {std::string(kMask)};
        const std::string name(text.substr(0, 2));
        if (text.size() == 2) return {arg, names_secret(name.substr(1))};
        std::string_view value = text.substr(2);
        if (value.front() == '=') value.remove_prefix(1);
        return {name + (text[2] == '=' ? "=" : "") +
                (names_secret(name.substr(1)) ? std::string(kMask) : shown_value(value))};
    }
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && !looks_like_url(text.substr(0, equals)) &&
        is_variable_name(text.substr(0, equals))) {
        const std::string_view name = text.substr(0, equals);
        return {std::string(text.substr(0, equals + 1)) +
                (names_secret(name) ? std::string(kMask) : shown_value(text.substr(equals + 1)))};
    }
    return {shown_value(text)};
}

// ---- output lines ----

bool is_name_char(char c) {
    return is_alnum(c) || c == '_' || c == '-' || c == '.';
}

constexpr std::array<std::string_view, 6> kAuthSchemes = {"bearer", "basic",     "token",
                                                          "digest", "negotiate", "apikey"};

bool is_auth_scheme(std::string_view word) {
    const std::string folded = lower(word);
    return std::find(kAuthSchemes.begin(), kAuthSchemes.end(), folded) != kAuthSchemes.end();
}

// In free text these two words come before a credential far more often than before a word.
bool is_free_text_scheme(std::string_view word) {
    const std::string folded = lower(word);
    return folded == "bearer" || folded == "basic";
}

// A token, a base64 text: long enough and of their alphabet ("Basic setup" is not one).
bool looks_like_credential(std::string_view word) {
    constexpr std::size_t kShortest = 8;
    if (word.size() < kShortest || word == kMask) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return is_alnum(c) || std::string_view("._~+/=-").find(c) != std::string_view::npos;
    });
}

std::size_t skip_spaces(std::string_view line, std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at;
}

// Where an unquoted value ends.
std::size_t value_end(std::string_view line, std::size_t at) {
    while (at < line.size() && !is_space(line[at]) &&
           std::string_view("&;,\"'`)}]>").find(line[at]) == std::string_view::npos)
        ++at;
    return at;
}

std::size_t word_end(std::string_view line, std::size_t at) {
    while (at < line.size() && !is_space(line[at])) ++at;
    return at;
}

// A header line that carries a credential: its whole value goes.
bool is_credential_header(std::string_view name) {
    const std::string folded = lower(name);
    return folded == "authorization" || folded == "proxy-authorization" || folded == "cookie" ||
           folded == "set-cookie" || names_secret(name);
}

// "Authorization: Bearer x" and the like, alone on the line or after a curl-style "> ".
std::optional<std::string> masked_header_line(std::string_view line) {
    std::size_t at = skip_spaces(line, 0);
    if (at < line.size() && (line[at] == '>' || line[at] == '<')) at = skip_spaces(line, at + 1);
    const std::size_t name_start = at;
    while (at < line.size() && (is_alnum(line[at]) || line[at] == '-' || line[at] == '_')) ++at;
    if (at == name_start || at >= line.size() || line[at] != ':') return std::nullopt;
    if (!is_credential_header(line.substr(name_start, at - name_start))) return std::nullopt;
    const std::size_t value = skip_spaces(line, at + 1);
    if (value >= line.size()) return std::string(line);
    return std::string(line.substr(0, value)) + std::string(kMask);
}

// The values of secret names and the credentials after an auth scheme, in a line whose URLs
// are already masked.
std::string mask_named_values(std::string_view line) {
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    auto mask_span = [&](std::size_t start, std::size_t end) {
        out.append(line.substr(copied, start - copied));
        if (end > start) out += kMask;
        copied = end;
    };
    while (at < line.size()) {
        if (!is_name_char(line[at]) || (at > 0 && is_name_char(line[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t name_end = at;
        while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
        const std::string_view name = line.substr(at, name_end - at);
        std::size_t next = name_end;
        // "Bearer" or "Basic" followed by a credential, wherever it is ("… Bearer eyJhb… …").
        if (is_free_text_scheme(name) && next < line.size() && line[next] == ' ') {
            const std::size_t credential = skip_spaces(line, next);
            const std::size_t end = word_end(line, credential);
            if (looks_like_credential(line.substr(credential, end - credential))) {
                mask_span(credential, end);
                at = end;
                continue;
            }
        }
        // "name=value", "name: value", "\"name\": \"value\"", "name = 'value'".
        if (next < line.size() && (line[next] == '"' || line[next] == '\'')) ++next;
        next = skip_spaces(line, next);
        if (next >= line.size() || (line[next] != '=' && line[next] != ':') || !names_secret(name)) {
            at = name_end;
            continue;
        }
        std::size_t value = skip_spaces(line, next + 1);
        if (value >= line.size()) {
            at = value;
            continue;
        }
        std::size_t end = 0;
        if (line[value] == '"' || line[value] == '\'') {
            const char quote = line[value];
            ++value;
            end = line.find(quote, value);
            if (end == std::string_view::npos) end = line.size();
        } else {
            const std::size_t first = value_end(line, value);
            end = first;
            // "token: Bearer abc": the scheme and its credential.
            if (is_auth_scheme(line.substr(value, first - value)) && first < line.size() &&
                line[first] == ' ')
                end = word_end(line, skip_spaces(line, first));
        }
        if (line.substr(value, end - value) != kMask) mask_span(value, end);
        at = std::max(end, name_end);
    }
    out.append(line.substr(copied));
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
        MaskedArgument masked = mask_argument(arg);
        value_is_secret = masked.next_is_secret;
        out.push_back(std::move(masked.text));
    }
    return out;
}

std::string mask_output_line(std::string_view line) {
    std::string urls;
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
        urls.append(line.substr(copied, start - copied));
        urls += rebuild(url, Masks{}).value_or(std::string(kMask));
        copied = url_end;
    }
    urls.append(line.substr(copied));
    if (auto header = masked_header_line(urls)) return *header;
    return mask_named_values(urls);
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
