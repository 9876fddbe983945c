#include "util/masking.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "util/bip39_words.h"
#include "util/files.h"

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
constexpr std::array<std::string_view, 8> kSecretParts = {"pass", "pw",  "pin",  "sig",
                                                          "seed", "otp", "totp", "hotp"};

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

// Six digits or more in a row may be a one-time code, a PIN or a card number.
bool has_long_digit_run(std::string_view text) {
    constexpr std::size_t kLongest = 5;
    std::size_t run = 0;
    for (char c : text) {
        run = is_digit(c) ? run + 1 : 0;
        if (run > kLongest) return true;
    }
    return false;
}

// A path that exists as the child finds it: "~" is the home folder, a relative path starts in
// the working folder the sidecar is started in (ours). Its shape proves nothing: "Hunter2.99"
// looks like a file name as much as a password.
bool is_existing_path(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    std::string path(text);
    if (text == "~" || text.rfind("~/", 0) == 0) path = home_dir().string() + path.substr(1);
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// What an option's value shows: an existing path as written, a URL's endpoint, nothing else.
std::string option_value(std::string_view value) {
    if (value.empty() || is_existing_path(value)) return std::string(value);
    if (looks_like_url(value)) return rebuild(value, Masks{}).value_or(std::string(kMask));
    return std::string(kMask);
}

// What an argument that follows no option shows: as an option's value, and a short number.
std::string positional_value(std::string_view value) {
    if (is_number(value) && !has_long_digit_run(value)) return std::string(value);
    return option_value(value);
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

bool is_option(std::string_view text) {
    return text.size() >= 2 && text.front() == '-' && !is_number(text);
}

// What the argument after an option is taken for.
enum class NextArgument {
    Positional,
    Value,   // the option's value, unless it is an option itself
    Secret,  // the value of an option whose name says secret: masked whatever it looks like
};

struct MaskedArgument {
    std::string text;
    NextArgument next = NextArgument::Positional;
};

NextArgument value_of(bool secret) {
    return secret ? NextArgument::Secret : NextArgument::Value;
}

MaskedArgument mask_option(const std::string& arg) {
    const std::string_view text = arg;
    if (text.rfind("--", 0) == 0) {
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(2, equals == std::string_view::npos ? equals : equals - 2);
        if (!is_option_name(name)) return {std::string(kMask)};
        const bool secret = names_secret(name);
        if (equals == std::string_view::npos) return {arg, value_of(secret)};
        return {std::string(text.substr(0, equals + 1)) +
                (secret ? std::string(kMask) : option_value(text.substr(equals + 1)))};
    }
    // "-p" is a name. What follows it in the same word is its value ("-pHunter2.99", "-p8080"),
    // unless the word is a long option written with one dash ("-password", "-token"): the two
    // cannot be told apart, so the rest shows as a value would, and the next argument is taken
    // for the value too.
    if (!is_alnum(text[1])) return {std::string(kMask)};
    const std::string name(text.substr(0, 2));
    if (text.size() == 2) return {arg, value_of(names_secret(name.substr(1)))};
    const std::string_view rest = text.substr(1);
    const bool secret = names_secret(rest.substr(0, rest.find('='))) || names_secret(name.substr(1));
    std::string_view value = text.substr(2);
    const bool attached = value.front() == '=' || rest.find('=') != std::string_view::npos;
    if (value.front() == '=') value.remove_prefix(1);
    MaskedArgument masked{name + (text[2] == '=' ? "=" : "") +
                          (secret ? std::string(kMask) : option_value(value))};
    if (!attached) masked.next = value_of(secret);
    return masked;
}

MaskedArgument mask_argument(const std::string& arg) {
    const std::string_view text = arg;
    if (text == "-" || text == "--") return {arg};
    if (is_option(text)) return mask_option(arg);
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && !looks_like_url(text.substr(0, equals)) &&
        is_variable_name(text.substr(0, equals))) {
        const std::string_view name = text.substr(0, equals);
        return {std::string(text.substr(0, equals + 1)) +
                (names_secret(name) ? std::string(kMask) : option_value(text.substr(equals + 1)))};
    }
    return {positional_value(text)};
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

// Where a pair's value starts, past its separator: "=", "=>", ":" or their URL-encoded forms
// "%3D" and "%3A", after the name's closing quote or bracket ("password"=>, config[password]=,
// params[:api_key] =). None when no separator follows the name.
std::optional<std::size_t> value_start(std::string_view line, std::size_t name_end) {
    std::size_t at = name_end;
    for (int closing = 0;
         closing < 2 && at < line.size() && std::string_view("\"']").find(line[at]) != std::string_view::npos;
         ++closing)
        ++at;
    at = skip_spaces(line, at);
    if (at >= line.size()) return std::nullopt;
    if (line.substr(at, 2) == "=>") return at + 2;
    if (line[at] == '=') return at + 1;
    if (line[at] == ':') {
        if (line.substr(at, 2) == "::") return std::nullopt;  // a scope ("Session::token")
        return at + 1;
    }
    const std::string encoded = lower(line.substr(at, 3));
    if (encoded == "%3d" || encoded == "%3a") return at + 3;
    return std::nullopt;
}

// The closing quote of a quoted value; a quote escaped with a backslash is part of the value.
std::size_t quoted_end(std::string_view line, std::size_t at, char quote) {
    for (; at < line.size(); ++at) {
        if (line[at] == '\\') {
            ++at;
            continue;
        }
        if (line[at] == quote) return at;
    }
    return line.size();
}

// Just past the bracket that closes the one at `at`, quoted text skipped; the line's end when
// none does.
std::size_t bracket_end(std::string_view line, std::size_t at) {
    const char open = line[at];
    const char close = open == '[' ? ']' : '}';
    std::size_t depth = 0;
    for (; at < line.size(); ++at) {
        if (line[at] == '"' || line[at] == '\'') {
            at = quoted_end(line, at + 1, line[at]);
            if (at >= line.size()) break;
        } else if (line[at] == open) {
            ++depth;
        } else if (line[at] == close && --depth == 0) {
            return at + 1;
        }
    }
    return line.size();
}

// Whether nothing but a shell's or a list's lead-in comes before `at` ("export ", "- ", "> ",
// "# ", an opening quote), `first` being where the line's text starts after its indent: a pair
// that begins the line owns the rest of it.
bool begins_line(std::string_view line, std::size_t first, std::size_t at) {
    std::string_view before = at > first ? line.substr(first, at - first) : std::string_view();
    while (!before.empty() && (is_space(before.back()) || before.back() == '"' || before.back() == '\''))
        before.remove_suffix(1);
    for (std::string_view lead_in : {"", "export", "set", "-", "*", ">", "<", "#", "//"})
        if (before == lead_in) return true;
    return false;
}

// A header's name as tools print it without a colon ("x-api-key abc123", "X-Auth-Token t"):
// parts joined by "-" or "_", the last one naming a secret. "auth-service" is not one.
bool is_header_name(std::string_view name) {
    const std::size_t joint = name.find_last_of("-_");
    if (joint == std::string_view::npos || joint + 1 >= name.size()) return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == '-' || c == '_'; }))
        return false;
    return names_secret(name.substr(joint + 1));
}

// A line rebuilt with spans of it replaced by the mask, left to right.
class Spliced {
public:
    explicit Spliced(std::string_view line) : m_line(line) {}
    void mask(std::size_t start, std::size_t end) {
        m_out.append(m_line.substr(m_copied, start - m_copied));
        if (end > start) m_out += kMask;
        m_copied = end;
    }
    std::size_t copied() const { return m_copied; }
    std::string finish() {
        m_out.append(m_line.substr(m_copied));
        return std::move(m_out);
    }

private:
    std::string_view m_line;
    std::string m_out;
    std::size_t m_copied = 0;
};

// The values of secret names and the credentials after an auth scheme, in a line whose URLs
// are already masked.
std::string mask_named_values(std::string_view line) {
    Spliced out(line);
    const std::size_t first = std::min(line.find_first_not_of(" \t"), line.size());
    std::size_t at = 0;
    while (at < line.size()) {
        if (!is_name_char(line[at]) || (at > 0 && is_name_char(line[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t name_end = at;
        while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
        const std::string_view name = line.substr(at, name_end - at);
        // "Bearer" or "Basic" followed by a credential, wherever it is ("… Bearer eyJhb… …").
        if (is_free_text_scheme(name) && name_end < line.size() && line[name_end] == ' ') {
            const std::size_t credential = skip_spaces(line, name_end);
            const std::size_t end = word_end(line, credential);
            if (looks_like_credential(line.substr(credential, end - credential))) {
                out.mask(credential, end);
                at = end;
                continue;
            }
        }
        const auto separator = value_start(line, name_end);
        const bool quoted_name = at > 0 && (line[at - 1] == '"' || line[at - 1] == '\'');
        if (!separator && is_header_name(name) && name_end < line.size() && line[name_end] == ' ' &&
            (quoted_name || begins_line(line, first, at))) {
            // "x-api-key abc123": the rest of the line, or of the quoted text it stands in.
            const std::size_t value = skip_spaces(line, name_end);
            const std::size_t end = quoted_name ? quoted_end(line, value, line[at - 1]) : line.size();
            if (value < end) {
                out.mask(value, end);
                at = end;
                continue;
            }
        }
        if (!separator || !names_secret(name)) {
            at = name_end;
            continue;
        }
        std::size_t value = skip_spaces(line, *separator);
        if (value >= line.size()) {
            at = value;
            continue;
        }
        std::size_t end = 0;
        if (line[value] == '"' || line[value] == '\'') {
            const char quote = line[value];
            ++value;
            end = quoted_end(line, value, quote);
        } else if (line[value] == '[' || line[value] == '{') {
            end = bracket_end(line, value);  // "secret_key": [12, 34, …]
        } else if (begins_line(line, first, at)) {
            // "passphrase=correct horse battery staple": a value of several words.
            end = line.size();
        } else {
            const std::size_t first = value_end(line, value);
            end = first;
            // "token: Bearer abc": the scheme and its credential.
            if (is_auth_scheme(line.substr(value, first - value)) && first < line.size() &&
                line[first] == ' ')
                end = word_end(line, skip_spaces(line, first));
        }
        if (line.substr(value, end - value) != kMask) out.mask(value, end);
        at = std::max(end, name_end);
    }
    return out.finish();
}

// The value attribute of a form field whose other attributes name a secret
// (<input name="password" value="x">, <input type="password" value="x">).
std::string mask_field_values(std::string_view line) {
    Spliced out(line);
    // Each tag runs to its ">" and the next is looked for after it, so a line of many "<" is
    // read once, not once for every "<".
    std::size_t close = 0;
    for (std::size_t open = line.find('<'); open != std::string_view::npos; open = line.find('<', close)) {
        close = std::min(line.find('>', open), line.size());
        const std::string tag = lower(line.substr(open, close - open));
        std::size_t attribute = tag.find(" value");
        if (attribute == std::string::npos) continue;
        std::size_t value = skip_spaces(tag, attribute + 6);
        if (value >= tag.size() || tag[value] != '=') continue;
        value = skip_spaces(tag, value + 1);
        std::size_t end = 0;
        if (value < tag.size() && (tag[value] == '"' || tag[value] == '\'')) {
            const char quote = tag[value];
            ++value;
            end = quoted_end(tag, value, quote);
        } else {
            end = value;
            while (end < tag.size() && !is_space(tag[end])) ++end;
        }
        if (end <= value) continue;
        const std::string others = tag.substr(0, attribute) + tag.substr(std::min(end + 1, tag.size()));
        if (!names_secret(others)) continue;
        out.mask(open + value, open + end);
    }
    return out.finish();
}

// ---- what a wallet's own tools print ----

// A public key of 32 bytes is at most 44 base58 characters. A longer run is a 64-byte keypair
// (87 or 88) or a secret of some other length.
constexpr std::size_t kLongestPublicBase58 = 44;
// A byte array this long may be a secret key (32 bytes) or a keypair (64).
constexpr std::size_t kShortestKeyBytes = 32;
// The shortest BIP39 phrase.
constexpr std::size_t kShortestPhrase = 12;

bool is_base58(char c) {
    return is_alnum(c) && c != '0' && c != 'O' && c != 'I' && c != 'l';
}

std::string mask_base58_runs(std::string_view line) {
    Spliced out(line);
    for (std::size_t at = 0; at < line.size();) {
        if (!is_alnum(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && is_alnum(line[end])) ++end;
        if (end - at > kLongestPublicBase58 &&
            std::all_of(line.begin() + static_cast<std::ptrdiff_t>(at),
                        line.begin() + static_cast<std::ptrdiff_t>(end), is_base58)) {
            out.mask(at, end);
        }
        at = end;
    }
    return out.finish();
}

// "[12,34,…]" of at least 32 numbers from 0 to 255, as a keypair file holds it; one that the line
// cuts before its "]" too.
std::string mask_byte_arrays(std::string_view line) {
    Spliced out(line);
    for (std::size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
        std::size_t at = open + 1;
        std::size_t count = 0;
        bool closed = false;
        while (true) {
            at = skip_spaces(line, at);
            int byte = 0;
            std::size_t digits = 0;
            for (; at < line.size() && is_digit(line[at]) && digits <= 3; ++at, ++digits)
                byte = byte * 10 + (line[at] - '0');
            if (digits == 0 || digits > 3 || byte > 255) break;
            ++count;
            at = skip_spaces(line, at);
            if (at < line.size() && line[at] == ',') {
                ++at;
                continue;
            }
            closed = at < line.size() && line[at] == ']';
            break;
        }
        if (count < kShortestKeyBytes || (!closed && skip_spaces(line, at) < line.size())) continue;
        out.mask(open + 1, closed ? at : line.size());
        open = out.copied() - 1;
    }
    return out.finish();
}

// "1.", "2)", "12:": the numbering of a phrase's words.
bool is_word_number(std::string_view token) {
    while (!token.empty() && std::string_view(".):").find(token.back()) != std::string_view::npos)
        token.remove_suffix(1);
    return !token.empty() && token.size() <= 2 && std::all_of(token.begin(), token.end(), is_digit);
}

bool is_phrase_word(std::string_view token) {
    while (!token.empty() && (token.back() == ',' || token.back() == '.')) token.remove_suffix(1);
    constexpr std::size_t kLongestWord = 8;
    if (token.size() < 3 || token.size() > kLongestWord) return false;
    return is_bip39_word(lower(token));
}

// Calls `each(start, end)` for every run of characters between white space.
template <class Each>
void for_each_word(std::string_view line, Each&& each) {
    for (std::size_t at = 0; at < line.size();) {
        if (is_space(line[at])) {
            ++at;
            continue;
        }
        const std::size_t end = word_end(line, at);
        each(at, end);
        at = end;
    }
}

// Runs of BIP39 words, numbered or not: at least twelve in a row are a phrase.
std::string mask_phrases(std::string_view line) {
    Spliced out(line);
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t numbered = kNone;  // where the numbering before a run's first word starts
    std::size_t run_start = 0;
    std::size_t run_end = 0;
    std::size_t words = 0;
    auto end_run = [&] {
        if (words >= kShortestPhrase) out.mask(run_start, run_end);
        words = 0;
        numbered = kNone;
    };
    for_each_word(line, [&](std::size_t start, std::size_t end) {
        const std::string_view token = line.substr(start, end - start);
        if (is_phrase_word(token)) {
            if (words++ == 0) run_start = numbered == kNone ? start : numbered;
            run_end = end;
        } else if (is_word_number(token)) {
            if (words == 0 && numbered == kNone) numbered = start;
        } else {
            end_run();
        }
    });
    end_run();
    return out.finish();
}

// How many phrase words the line is made of; zero when it holds anything else.
std::size_t phrase_words_only(std::string_view line) {
    std::size_t words = 0;
    bool other = false;
    for_each_word(line, [&](std::size_t start, std::size_t end) {
        const std::string_view token = line.substr(start, end - start);
        if (is_phrase_word(token))
            ++words;
        else if (!is_word_number(token))
            other = true;
    });
    return other ? 0 : words;
}

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPemDashes = "-----";

// Where the body after a "-----BEGIN …-----" label starts, if the line has one.
std::optional<std::size_t> pem_body_start(std::string_view line) {
    const std::size_t begin = line.find(kPemBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t dashes = line.find(kPemDashes, begin + kPemBegin.size());
    if (dashes == std::string_view::npos) return std::nullopt;
    return dashes + kPemDashes.size();
}

// The body of a PEM block within one line; a block the line opens and does not close loses the
// rest of the line, one the line closes without opening loses what comes before its end.
std::string mask_pem(std::string_view line) {
    const auto body = pem_body_start(line);
    const std::size_t end = line.find(kPemEnd, body.value_or(0));
    const std::size_t start = body.value_or(0);
    if (!body && end == std::string_view::npos) return std::string(line);
    const std::size_t stop = std::min(end, line.size());
    const std::string_view inside = line.substr(start, stop - start);
    if (std::all_of(inside.begin(), inside.end(), is_space)) return std::string(line);
    return std::string(line.substr(0, start)) + std::string(kMask) + std::string(line.substr(stop));
}

// ---- terminal escapes ----

bool is_between(char c, int low, int high) {
    const auto code = static_cast<unsigned char>(c);
    return code >= low && code <= high;
}

// What a terminal shows of the line, as text: colours, cursor moves, titles and other control
// characters are dropped, so that "\e[1mpassword\e[0m=x" reads as the pair it is.
std::string strip_terminal_escapes(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    constexpr char kEscape = '\x1b';
    for (std::size_t at = 0; at < line.size();) {
        const char c = line[at];
        if (c != kEscape) {
            if (c == '\t' || !(is_between(c, 0, 0x1f) || c == '\x7f')) out += c;
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        if (next >= line.size()) break;
        const char kind = line[next];
        if (kind == '[') {
            // Parameters and intermediates, then one final byte.
            ++next;
            while (next < line.size() && is_between(line[next], 0x20, 0x3f)) ++next;
            at = std::min(next + 1, line.size());
        } else if (std::string_view("]P_^X").find(kind) != std::string_view::npos) {
            // A string up to BEL or ESC \.
            ++next;
            while (next < line.size() && line[next] != '\a' &&
                   !(line[next] == kEscape && next + 1 < line.size() && line[next + 1] == '\\'))
                ++next;
            at = next >= line.size() ? next : next + (line[next] == '\a' ? 1 : 2);
        } else {
            while (next < line.size() && is_between(line[next], 0x20, 0x2f)) ++next;
            at = std::min(next + 1, line.size());
        }
    }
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
    NextArgument next = NextArgument::Positional;
    bool options_ended = false;  // after "--" every argument is positional
    for (const auto& arg : args) {
        const NextArgument expected = std::exchange(next, NextArgument::Positional);
        if (expected == NextArgument::Secret) {
            out.emplace_back(kMask);
            continue;
        }
        if (options_ended) {
            out.push_back(positional_value(arg));
            continue;
        }
        if (expected == NextArgument::Value && !is_option(arg)) {
            out.push_back(option_value(arg));
            continue;
        }
        options_ended = arg == "--";
        MaskedArgument masked = mask_argument(arg);
        next = masked.next;
        out.push_back(std::move(masked.text));
    }
    return out;
}

std::string mask_output_line(std::string_view raw) {
    const std::string text = strip_terminal_escapes(raw);
    const std::string_view line = text;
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
    std::string named = masked_header_line(urls).value_or(std::string());
    if (named.empty()) named = mask_field_values(mask_named_values(urls));
    return mask_phrases(mask_byte_arrays(mask_base58_runs(mask_pem(named))));
}

std::vector<std::string> mask_output_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(mask_output_line(line));
    // A PEM block's lines between its begin and its end; an end before any begin closes a block
    // whose begin is no longer kept, and a begin never closed runs to the last line.
    std::vector<std::string> shown(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) shown[i] = strip_terminal_escapes(lines[i]);
    bool inside = false;
    bool marked = false;  // a begin or an end seen
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto body = pem_body_start(shown[i]);
        const bool ends = shown[i].find(kPemEnd, body.value_or(0)) != std::string::npos;
        if (!body && !ends) {
            if (inside) out[i] = kMask;
            continue;
        }
        if (ends && !body && !marked)
            for (std::size_t j = 0; j < i; ++j) out[j] = kMask;
        marked = true;
        inside = body && !ends;
    }
    // A phrase printed a few words to a line.
    for (std::size_t i = 0; i < shown.size();) {
        std::size_t j = i;
        std::size_t words = 0;
        while (j < shown.size()) {
            const std::size_t here = phrase_words_only(shown[j]);
            if (here == 0) break;
            words += here;
            ++j;
        }
        if (words >= kShortestPhrase)
            for (std::size_t k = i; k < j; ++k) out[k] = kMask;
        i = j == i ? i + 1 : j;
    }
    return out;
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
