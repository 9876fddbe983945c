#include "ai/secret_shapes.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/bip39_lists.h"
#include "util/bip39_words.h"
#include "util/files.h"
#include "util/masking.h"

namespace dravik::ai {
namespace {

// ASCII only, without the locale: these run once for every byte of a child's output.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_alpha(char c) {
    return is_upper(c) || is_lower(c);
}
bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
char to_lower(char c) {
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
// A byte of a word: a letter or digit, or any byte of a character beyond ASCII.
bool is_word_byte(char c) {
    return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower(c);
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ---- the folded view ----
// Secret words are looked for in a view of the line where look-alike letters (Cyrillic, Greek,
// fullwidth, accented Latin) read as their plain Latin letter and invisible characters (zero
// width, soft hyphen, direction marks) are gone: "pаss\u200bword" reads "password". The view
// maps back to the line, so what is found there is masked in the line itself.

// What one character reads as; none when it reads as itself.
std::optional<std::string_view> folded_as(char32_t c) {
    if (c == 0x00AD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x180E || c == 0x034F ||
        (c >= 0x0300 && c <= 0x036F))
        return std::string_view();
    if (c == 0x3000 || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F)
        return std::string_view(" ");
    static constexpr std::string_view kAscii =
        "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    if (c >= 0xFF01 && c <= 0xFF5E) return kAscii.substr(c - 0xFF01, 1);
    // Latin-1 letters with marks, from U+00C0.
    static constexpr std::string_view kLatin1 =
        "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    if (c >= 0x00C0 && c <= 0x00FF) {
        if (c == 0x00DF) return std::string_view("ss");
        if (c == 0x00C6) return std::string_view("AE");
        if (c == 0x00E6) return std::string_view("ae");
        return kLatin1.substr(c - 0x00C0, 1);
    }
    struct LookAlike {
        char32_t code;
        std::string_view as;
    };
    static constexpr std::array<LookAlike, 66> kLookAlikes = {{
        // Cyrillic
        {0x0430, "a"},
        {0x0435, "e"},
        {0x043E, "o"},
        {0x0440, "p"},
        {0x0441, "c"},
        {0x0443, "y"},
        {0x0445, "x"},
        {0x043A, "k"},
        {0x043C, "m"},
        {0x0442, "t"},
        {0x043D, "h"},
        {0x0432, "b"},
        {0x0455, "s"},
        {0x0456, "i"},
        {0x0458, "j"},
        {0x0501, "d"},
        {0x051B, "q"},
        {0x051D, "w"},
        {0x0410, "A"},
        {0x0412, "B"},
        {0x0415, "E"},
        {0x041A, "K"},
        {0x041C, "M"},
        {0x041D, "H"},
        {0x041E, "O"},
        {0x0420, "P"},
        {0x0421, "C"},
        {0x0422, "T"},
        {0x0425, "X"},
        {0x0405, "S"},
        {0x0406, "I"},
        {0x0408, "J"},
        {0x04CF, "l"},
        {0x0491, "r"},
        {0x0433, "r"},
        {0x0429, "W"},
        // Greek
        {0x03B1, "a"},
        {0x03BF, "o"},
        {0x03C1, "p"},
        {0x03BD, "v"},
        {0x03C4, "t"},
        {0x03BA, "k"},
        {0x03B9, "i"},
        {0x03C5, "u"},
        {0x03B5, "e"},
        {0x03C9, "w"},
        {0x03C7, "x"},
        {0x0391, "A"},
        {0x0392, "B"},
        {0x0395, "E"},
        {0x0396, "Z"},
        {0x0397, "H"},
        {0x0399, "I"},
        {0x039A, "K"},
        {0x039C, "M"},
        {0x039D, "N"},
        {0x039F, "O"},
        {0x03A1, "P"},
        {0x03A4, "T"},
        {0x03A5, "Y"},
        {0x03A7, "X"},
        // Latin beyond Latin-1
        {0x0153, "oe"},
        {0x0152, "OE"},
        {0x0131, "i"},
        {0x017F, "s"},
        {0x0261, "g"},
    }};
    for (const auto& look : kLookAlikes)
        if (look.code == c) return look.as;
    return std::nullopt;
}

struct Folded {
    std::string_view text;  // the view (the line itself when nothing folds)
    std::string owned;      // the view's bytes when it differs
    // Where the view and the line go on in step again after a folded character: (offset in the
    // view, offset in the line), in order. Few: only look-alikes, marks and invisibles make one.
    std::vector<std::pair<std::size_t, std::size_t>> steps;
    std::size_t line_size = 0;

    std::size_t origin(std::size_t at) const {
        auto after =
            std::upper_bound(steps.begin(), steps.end(), at,
                             [](std::size_t offset, const auto& step) { return offset < step.first; });
        if (after == steps.begin()) return std::min(at, line_size);
        --after;
        return std::min(after->second + (at - after->first), line_size);
    }
};

// One UTF-8 character at `at`: its code and length; a byte that starts none is itself.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto first = static_cast<unsigned char>(text[at]);
    std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (first < 0x80 || at + length > text.size()) return {first, 1};
    char32_t code = first & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {first, 1};
        code = (code << 6) | (next & 0x3F);
    }
    return {code, length};
}

void fold_into(Folded& view, std::string_view line) {
    view.line_size = line.size();
    if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        view.text = line;
        return;
    }
    view.owned.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        const auto [code, length] = decode(line, at);
        const auto as = length > 1 ? folded_as(code) : std::nullopt;
        if (as) {
            view.owned += *as;
            view.steps.emplace_back(view.owned.size(), at + length);
        } else {
            view.owned.append(line.substr(at, length));
        }
        at += length;
    }
    view.text = view.owned;
}

// ---- spans to mask ----

struct Span {
    std::size_t start;
    std::size_t end;
};
using Spans = std::vector<Span>;

void add(Spans& spans, std::size_t start, std::size_t end) {
    if (end > start) spans.push_back({start, end});
}

// The line with every span of its view replaced by the mask; spans that touch become one.
std::string apply(std::string_view line, const Folded& view, Spans& spans) {
    if (spans.empty()) return std::string(line);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::string out;
    out.reserve(line.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < spans.size();) {
        std::size_t end = spans[i].end;
        std::size_t j = i + 1;
        while (j < spans.size() && spans[j].start <= end) end = std::max(end, spans[j++].end);
        const std::size_t from = std::max(view.origin(spans[i].start), copied);
        const std::size_t to = std::max(view.origin(end), from);
        out.append(line.substr(copied, from - copied));
        out += kMask;
        copied = to;
        i = j;
    }
    out.append(line.substr(copied));
    return out;
}

// ---- words that name a secret ----

// Found anywhere in a name ("X-Api-Key", "client_secret", "PGPASSWORD", "Passwort",
// "contraseña", "Schlüssel"); a match on a harmless name only hides a harmless value.
constexpr std::array<std::string_view, 31> kSecretWords = {
    "token",  "key",    "secret",  "passw",  "passphrase", "pwd",      "auth",      "bearer",
    "cred",   "cookie", "session", "jwt",    "signature",  "privat",   "mnemon",    "apikey",
    "phrase", "chiave", "segret",  "clave",  "contrasen",  "kennwort", "schlussel", "schluessel",
    "geheim", "jeton",  "frase",   "parola", "wachtwoord", "semilla",  "privad"};
// Only as a whole part of a name ("db_pass", "-pw", "mot de passe", "clé"): inside a word they
// are too common ("passed", "clear").
constexpr std::array<std::string_view, 16> kSecretParts = {"pass",   "pw",    "pin",    "sig", "seed", "otp",
                                                           "totp",   "hotp",  "passe",  "cle", "clef", "seme",
                                                           "graine", "words", "privee", "mdp"};

// The secret words by their first letter, so that a name is read once rather than once a word.
const std::array<std::vector<std::string_view>, 26>& secret_words_by_letter() {
    static const auto table = [] {
        std::array<std::vector<std::string_view>, 26> by_letter;
        for (std::string_view word : kSecretWords) by_letter[word.front() - 'a'].push_back(word);
        return by_letter;
    }();
    return table;
}

bool names_secret(std::string_view name) {
    const std::string folded = lower(name);
    const auto& by_letter = secret_words_by_letter();
    const std::string_view text = folded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!is_lower(text[at])) continue;
        for (std::string_view word : by_letter[text[at] - 'a']) {
            if (word.size() > text.size() - at) continue;
            std::size_t i = 1;
            while (i < word.size() && text[at + i] == word[i]) ++i;
            if (i == word.size()) return true;
        }
    }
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

// "public key", "pubkey", "chiave pubblica", "öffentlicher Schlüssel": a key that is no secret.
bool says_public(std::string_view word) {
    const std::string folded = lower(word);
    return folded.find("pub") != std::string::npos || starts_with(folded, "offentl") ||
           starts_with(folded, "oeffentl");
}

// ---- command-line arguments ----

bool looks_like_url(std::string_view text) {
    return text.find("://") != std::string_view::npos;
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
    if (looks_like_url(value)) return mask_url(value);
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
    if (name.empty() || !(is_alpha(name.front()) || name.front() == '_')) return false;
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

// ---- URLs in free text ----

bool is_scheme_char(char c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// Where a URL written in free text ends: at white space, a quote or a bracket that no URL holds.
bool ends_url(char c) {
    return is_space(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Every URL of the line as mask_url shows it.
std::string mask_urls(std::string_view line) {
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
        out.append(line.substr(copied, start - copied));
        out += mask_url(line.substr(start, url_end - start));
        copied = url_end;
    }
    if (copied == 0) return std::string(line);
    out.append(line.substr(copied));
    return out;
}

// ---- named values ----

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
    if (word.size() != 5 && word.size() != 6) return false;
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

// A word after a secret's name with only a space between ("API key sk-…", "password Hunter2!"):
// taken for its value when it is no plain word (a digit, a symbol, a capital inside).
bool looks_like_value(std::string_view word) {
    constexpr std::size_t kShortest = 6;
    if (word.size() < kShortest || word.find(kMask) != std::string_view::npos) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (is_digit(c) || (i > 0 && is_upper(c))) return true;
        if (!is_alpha(c) && static_cast<unsigned char>(c) < 0x80 && c != '\'') return true;
    }
    return false;
}

std::size_t skip_spaces(std::string_view line, std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at;
}

// Where an unquoted value ends.
std::size_t value_end(std::string_view line, std::size_t at) {
    auto ends = [](char c) {
        switch (c) {
            case '&':
            case ';':
            case ',':
            case '"':
            case '\'':
            case '`':
            case ')':
            case '}':
            case ']':
            case '>':
            case '|':
                return true;
            default:
                return is_space(c);
        }
    };
    while (at < line.size() && !ends(line[at])) ++at;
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

// A YAML block's indicator ("|", ">-", "|2"): its text is the lines indented under it.
bool is_block_start(std::string_view value) {
    return !value.empty() && (value.front() == '|' || value.front() == '>') &&
           value.find_first_not_of("+-0123456789 \t", 1) == std::string_view::npos;
}

// "Authorization: Bearer x" and the like, alone on the line or after a curl-style "> ".
bool masked_header_line(std::string_view line, Spans& spans) {
    std::size_t at = skip_spaces(line, 0);
    if (at < line.size() && (line[at] == '>' || line[at] == '<')) at = skip_spaces(line, at + 1);
    const std::size_t name_start = at;
    while (at < line.size() && (is_alnum(line[at]) || line[at] == '-' || line[at] == '_')) ++at;
    if (at == name_start || at >= line.size() || line[at] != ':') return false;
    const std::string_view name = line.substr(name_start, at - name_start);
    if (!is_credential_header(name) || says_public(name)) return false;
    const std::size_t value = skip_spaces(line, at + 1);
    // "password:" or "password: |" (YAML): the value is on the lines after.
    if (value >= line.size() || is_block_start(line.substr(value))) return false;
    add(spans, value, line.size());
    return true;
}

// How a pair's value is marked off.
enum class Separator { None, Pair, Cell };

struct ValueStart {
    std::size_t at = 0;
    Separator kind = Separator::None;
};

// Where a pair's value starts, past its separator: "=", "=>", ":", "->", a table's "|" or the
// URL-encoded "%3D" and "%3A", after the name's closing quotes, backslashes or brackets
// ("password"=>, config[password]=, params[:api_key] =, {\"password\":\"x\"}).
ValueStart value_start(std::string_view line, std::size_t name_end) {
    std::size_t at = name_end;
    for (int closing = 0; closing < 6 && at < line.size() &&
                          std::string_view("\"']\\)").find(line[at]) != std::string_view::npos;
         ++closing)
        ++at;
    at = skip_spaces(line, at);
    if (at >= line.size()) return {};
    if (line.substr(at, 2) == "=>" || line.substr(at, 2) == "->") return {at + 2, Separator::Pair};
    if (line[at] == '=') return {at + 1, Separator::Pair};
    if (line[at] == '|') return {at + 1, Separator::Cell};
    if (line[at] == ':') {
        if (line.substr(at, 2) == "::") return {};  // a scope ("Session::token")
        return {at + 1, Separator::Pair};
    }
    if (line[at] != '%') return {};
    const std::string encoded = lower(line.substr(at, 3));
    if (encoded == "%3d" || encoded == "%3a") return {at + 3, Separator::Pair};
    return {};
}

// A separator a few words on, past words that name a secret too and a note in brackets ("Secret
// key (hex):", "Chiave privata:", "Privater Schlüssel ="); "Keys loaded: 3" is no pair.
ValueStart value_start_after_words(std::string_view line, std::size_t name_end) {
    constexpr std::size_t kFarthest = 48;
    constexpr int kMostWords = 4;
    std::size_t at = name_end;
    for (int words = 0; words < kMostWords && at < line.size() && at - name_end < kFarthest; ++words) {
        at = skip_spaces(line, at);
        if (at >= line.size()) return {};
        if (line[at] == '(') {
            const std::size_t close = line.find(')', at);
            if (close == std::string_view::npos || close - at > kFarthest) return {};
            at = close + 1;
        } else if (is_alnum(line[at])) {
            const std::size_t start = at;
            while (at < line.size() && is_name_char(line[at])) ++at;
            const std::string_view word = line.substr(start, at - start);
            if (says_public(word) || !names_secret(word)) return {};
        } else {
            return {};
        }
        if (auto found = value_start(line, at); found.kind != Separator::None) return found;
    }
    return {};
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
    for (std::string_view lead_in : {"", "export", "set", "-", "*", ">", "<", "#", "//", "+"})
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

// The word before `at`, past spaces and joiners ("public key", "public_key").
std::string_view word_before(std::string_view line, std::size_t at) {
    while (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '_' || line[at - 1] == '-')) --at;
    std::size_t start = at;
    while (start > 0 && is_alnum(line[start - 1])) --start;
    return line.substr(start, at - start);
}

// What a named secret leaves for the lines after it.
enum class Pending {
    None,
    NextLine,  // "password:" and nothing more: the value is the next line
    Block,     // "key: |": the value is the lines indented under it
};

constexpr std::size_t kLongestName = 64;

// The values of secret names and the credentials after an auth scheme.
Pending mask_named_values(std::string_view line, Spans& spans) {
    Pending pending = Pending::None;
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
        if (name.size() > kLongestName) {
            at = name_end;
            continue;
        }
        // "Bearer" or "Basic" followed by a credential, wherever it is ("… Bearer eyJhb… …").
        if (is_free_text_scheme(name) && name_end < line.size() && line[name_end] == ' ') {
            const std::size_t credential = skip_spaces(line, name_end);
            const std::size_t end = word_end(line, credential);
            if (looks_like_credential(line.substr(credential, end - credential))) {
                add(spans, credential, end);
                at = end;
                continue;
            }
        }
        ValueStart separator = value_start(line, name_end);
        const bool quoted_name = at > 0 && (line[at - 1] == '"' || line[at - 1] == '\'');
        if (separator.kind == Separator::None && is_header_name(name) && name_end < line.size() &&
            line[name_end] == ' ' && (quoted_name || begins_line(line, first, at))) {
            // "x-api-key abc123": the rest of the line, or of the quoted text it stands in.
            const std::size_t value = skip_spaces(line, name_end);
            const std::size_t end = quoted_name ? quoted_end(line, value, line[at - 1]) : line.size();
            if (value < end) {
                add(spans, value, end);
                at = end;
                continue;
            }
        }
        if (!names_secret(name) || says_public(name) || says_public(word_before(line, at))) {
            at = name_end;
            continue;
        }
        if (separator.kind == Separator::None) separator = value_start_after_words(line, name_end);
        if (separator.kind == Separator::None) {
            // "API key sk-…", "the password is Hunter2!".
            std::size_t value = skip_spaces(line, name_end);
            if (value > name_end) {
                const std::size_t end = word_end(line, value);
                const std::string joiner = lower(line.substr(value, end - value));
                for (std::string_view word : {"is", "was", "est", "ist", "es", "e", "lautet", "vaut", "era"})
                    if (joiner == word) value = skip_spaces(line, end);
                std::size_t stop = word_end(line, value);
                while (stop > value &&
                       std::string_view(".,;:)\"'").find(line[stop - 1]) != std::string_view::npos)
                    --stop;
                const std::string_view word = line.substr(value, stop - value);
                // "PRIVATE KEY-----", "secret key": the name goes on, no value yet.
                // "Type=password Value=x" is a pair of its own, for the other rules.
                if (looks_like_value(word) && !names_secret(word) &&
                    word.find('=') == std::string_view::npos) {
                    add(spans, value, stop);
                    at = stop;
                    continue;
                }
            }
            at = name_end;
            continue;
        }
        std::size_t value = skip_spaces(line, separator.at);
        if (value >= line.size()) {
            pending = Pending::NextLine;
            at = value;
            continue;
        }
        std::size_t end = 0;
        if (is_block_start(line.substr(value))) {
            pending = Pending::Block;
            at = line.size();
            continue;
        }
        if (separator.kind == Separator::Cell) {
            // "| password | Hunter2 |": the cell.
            end = std::min(line.find('|', value), line.size());
            while (end > value && is_space(line[end - 1])) --end;
        } else if (line[value] == '"' || line[value] == '\'') {
            const char quote = line[value];
            ++value;
            end = quoted_end(line, value, quote);
        } else if (line[value] == '\\') {
            // A quoted value inside a quoted text ({\"password\":\"x\"}): it ends where the same
            // escaped quote comes back.
            std::size_t quote = value;
            while (quote < line.size() && line[quote] == '\\') ++quote;
            if (quote < line.size() && (line[quote] == '"' || line[quote] == '\'')) {
                const std::string_view opening = line.substr(value, quote + 1 - value);
                value = quote + 1;
                end = std::min(line.find(opening, value), line.size());
            } else {
                end = value_end(line, value);
            }
        } else if (line[value] == '[' || line[value] == '{') {
            end = bracket_end(line, value);  // "secret_key": [12, 34, …]
        } else if (begins_line(line, first, at)) {
            // "passphrase=correct horse battery staple": a value of several words.
            end = line.size();
        } else {
            const std::size_t word = value_end(line, value);
            end = word;
            // "token: Bearer abc": the scheme and its credential.
            if (is_auth_scheme(line.substr(value, word - value)) && word < line.size() && line[word] == ' ')
                end = word_end(line, skip_spaces(line, word));
        }
        if (line.substr(value, end - value) != kMask) add(spans, value, end);
        at = std::max(end, name_end);
    }
    return pending;
}

// The value attribute of a form field whose other attributes name a secret
// (<input name="password" value="x">, <input type="password" value="x">).
void mask_field_values(std::string_view line, Spans& spans) {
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
        add(spans, open + value, open + end);
    }
}

// ---- key material by its shape ----

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPemDashes = "-----";

// 32 bytes: 64 hex digits, 43 base64 characters. A public key of 32 bytes is at most 44 base58
// characters; a longer run is a 64-byte keypair (87 or 88) or a secret of some other length.
constexpr std::size_t kShortestKeyBytes = 32;
constexpr std::size_t kShortestHex = 2 * kShortestKeyBytes;
constexpr std::size_t kShortestBase64 = 43;
constexpr std::size_t kLongestPublicBase58 = 44;
// The shortest BIP39 phrase.
constexpr std::size_t kShortestPhrase = 12;

bool is_base58(char c) {
    return is_alnum(c) && c != '0' && c != 'O' && c != 'I' && c != 'l';
}

bool is_base64(char c) {
    return is_alnum(c) || c == '+' || c == '/' || c == '_' || c == '-';
}

bool is_aws_key_id(std::string_view word) {
    constexpr std::size_t kLength = 20;
    if (word.size() != kLength) return false;
    bool prefixed = false;
    for (std::string_view prefix : {"AKIA", "ASIA", "AIDA", "AROA", "AGPA", "ANPA", "ANVA", "AIPA"})
        prefixed = prefixed || starts_with(word, prefix);
    return prefixed &&
           std::all_of(word.begin(), word.end(), [](char c) { return is_upper(c) || is_digit(c); });
}

// Hex of 32 bytes or more (with or without "0x"), base58 longer than a public key, an AWS key id.
// Returns whether the line holds an AWS key id, whose secret half is 40 base64 characters.
bool mask_alnum_runs(std::string_view line, Spans& spans) {
    bool aws = false;
    for (std::size_t at = 0; at < line.size();) {
        if (!is_alnum(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && is_alnum(line[end])) ++end;
        std::string_view word = line.substr(at, end - at);
        const std::string_view digits =
            starts_with(word, "0x") || starts_with(word, "0X") ? word.substr(2) : word;
        if (digits.size() >= kShortestHex && std::all_of(digits.begin(), digits.end(), is_hex)) {
            add(spans, at, end);
        } else if (word.size() > kLongestPublicBase58 && std::all_of(word.begin(), word.end(), is_base58)) {
            add(spans, at, end);
        } else if (is_aws_key_id(word)) {
            add(spans, at, end);
            aws = true;
        }
        at = end;
    }
    return aws;
}

// A file path rather than an encoded value: from "/", "~/" or "./", no "+" and no padding, parts
// of a few characters.
bool looks_like_path(std::string_view run, bool padded) {
    if (padded || run.find('+') != std::string_view::npos) return false;
    if (!(starts_with(run, "/") || starts_with(run, "~/") || starts_with(run, "./"))) return false;
    constexpr std::size_t kLongestPart = 32;
    std::size_t part = 0;
    for (char c : run) {
        part = c == '/' ? 0 : part + 1;
        if (part > kLongestPart) return false;
    }
    return true;
}

// Base64 (standard or URL-safe) of 32 bytes or more: a run of its alphabet, upper and lower case
// mixed as random bytes give them, that is neither a public key in base58 nor a path.
void mask_base64_runs(std::string_view line, bool aws, Spans& spans) {
    constexpr std::size_t kAwsSecret = 40;
    for (std::size_t at = 0; at < line.size();) {
        const bool dashes = line[at] == '-' && line.substr(at, kPemDashes.size()) == kPemDashes;
        if (!is_base64(line[at]) || dashes) {
            if (dashes) at += kPemDashes.size() - 1;
            ++at;
            continue;
        }
        std::size_t start = at;
        // "~/" and "./" start a path the run would otherwise miss.
        if (start >= 1 && line[at] == '/' && (line[start - 1] == '~' || line[start - 1] == '.')) --start;
        std::size_t end = at;
        bool upper = false;
        bool lower_case = false;
        bool base58 = true;
        // A PEM label's five dashes end a run ("KEY-----MIIE…" is two).
        while (end < line.size() && is_base64(line[end]) &&
               !(line[end] == '-' && end > at && line.substr(end, kPemDashes.size()) == kPemDashes)) {
            upper = upper || is_upper(line[end]);
            lower_case = lower_case || is_lower(line[end]);
            base58 = base58 && is_base58(line[end]);
            ++end;
        }
        const std::size_t length = end - at;
        std::size_t padded_end = end;
        while (padded_end < line.size() && padded_end - end < 2 && line[padded_end] == '=') ++padded_end;
        const bool padded = padded_end > end;
        const bool random_looking = upper && lower_case;
        if (aws && length == kAwsSecret &&
            line.substr(at, length).find_first_of("_-") == std::string_view::npos) {
            add(spans, at, padded_end);
        } else if (length >= kShortestBase64 && random_looking &&
                   !(base58 && length <= kLongestPublicBase58 && !padded) &&
                   !looks_like_path(line.substr(start, end - start), padded)) {
            add(spans, at, padded_end);
        }
        at = padded_end;
    }
}

struct TokenFormat {
    std::string_view prefix;
    std::size_t shortest_rest;
};

// Credentials whose format says what they are, wherever they stand.
constexpr std::array<TokenFormat, 27> kTokenFormats = {{
    {"ghp_", 20},        {"gho_", 20},   {"ghu_", 20},     {"ghs_", 20},     {"ghr_", 20},
    {"github_pat_", 20}, {"sk-", 16},    {"sk_live_", 12}, {"sk_test_", 12}, {"rk_live_", 12},
    {"rk_test_", 12},    {"whsec_", 16}, {"xoxb-", 10},    {"xoxp-", 10},    {"xoxa-", 10},
    {"xoxr-", 10},       {"xoxs-", 10},  {"xapp-", 10},    {"glpat-", 16},   {"npm_", 20},
    {"hf_", 20},         {"pypi-", 20},  {"AIza", 30},     {"shpat_", 20},   {"dop_v1_", 20},
    {"SG.", 16},         {"eyJ", 20},
}};

bool is_token_char(char c) {
    return is_alnum(c) || c == '_' || c == '-' || c == '.';
}

void mask_token_formats(std::string_view line, Spans& spans) {
    for (std::size_t at = 0; at < line.size();) {
        if (!is_token_char(line[at]) || (at > 0 && is_token_char(line[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && is_token_char(line[end])) ++end;
        while (end > at && line[end - 1] == '.') --end;  // a full stop after it
        const std::string_view word = line.substr(at, end - at);
        static constexpr std::string_view kFirstLetters = "gsrwxnhpAdSe";
        if (word.empty() || kFirstLetters.find(word.front()) == std::string_view::npos) {
            at = std::max(end, at + 1);
            continue;
        }
        for (const auto& format : kTokenFormats)
            if (starts_with(word, format.prefix) &&
                word.size() >= format.prefix.size() + format.shortest_rest) {
                add(spans, at, end);
                break;
            }
        at = std::max(end, at + 1);
    }
}

// A Python bytes literal of 32 bytes or more with escapes in it (b'\x9a\x1f7…'): key material
// printed by repr().
void mask_python_bytes(std::string_view line, Spans& spans) {
    constexpr std::size_t kFewestEscapes = 4;
    for (std::size_t at = line.find('b'); at != std::string_view::npos && at + 1 < line.size();
         at = line.find('b', at + 1)) {
        const char quote = line[at + 1];
        if ((quote != '\'' && quote != '"') || (at > 0 && is_alnum(line[at - 1]))) continue;
        std::size_t bytes = 0;
        std::size_t escapes = 0;
        std::size_t end = at + 2;
        for (; end < line.size() && line[end] != quote; ++end, ++bytes) {
            if (line[end] != '\\' || end + 1 >= line.size()) continue;
            if (line[end + 1] == 'x' && end + 3 < line.size() && is_hex(line[end + 2]) &&
                is_hex(line[end + 3])) {
                ++escapes;
                end += 3;
            } else {
                ++end;
            }
        }
        if (bytes >= kShortestKeyBytes && escapes >= kFewestEscapes) add(spans, at + 2, end);
        at = end;
    }
}

// Five dashes in a row: without them a line has no PEM label, and is not searched for one.
bool has_dash_run(std::string_view line) {
    std::size_t run = 0;
    for (char c : line) {
        run = c == '-' ? run + 1 : 0;
        if (run >= kPemDashes.size()) return true;
    }
    return false;
}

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
void mask_pem(std::string_view line, Spans& spans) {
    if (!has_dash_run(line)) return;
    const auto body = pem_body_start(line);
    const std::size_t end = line.find(kPemEnd, body.value_or(0));
    const std::size_t start = body.value_or(0);
    if (!body && end == std::string_view::npos) return;
    const std::size_t stop = std::min(end, line.size());
    const std::string_view inside = line.substr(start, stop - start);
    if (std::all_of(inside.begin(), inside.end(), is_space)) return;
    add(spans, start, stop);
}

// An echoed command line ("+ mysql -uroot -pX db" from `set -x`, "Starting with args: --port 80
// --api-key X"): from its first option on (a shell trace: after the program), each word by the
// rules of arguments.
void mask_command_line(std::string_view line, Spans& spans) {
    constexpr std::size_t kMostWords = 256;
    struct Word {
        std::size_t start;
        std::size_t end;
    };
    std::vector<Word> words;
    std::size_t at = skip_spaces(line, 0);
    const bool trace = at < line.size() && line[at] == '+';
    if (trace) {
        while (at < line.size() && line[at] == '+') ++at;
        if (at >= line.size() || line[at] != ' ') return;
        at = word_end(line, skip_spaces(line, at));  // the program
    }
    for (at = skip_spaces(line, at); at < line.size() && words.size() < kMostWords;
         at = skip_spaces(line, at)) {
        // A quoted argument is one, spaces and all ("-H 'x-api-key abc'").
        std::size_t end = at;
        while (end < line.size() && !is_space(line[end])) {
            if (line[end] == '\'' || line[end] == '"') end = quoted_end(line, end + 1, line[end]);
            end = std::min(end + 1, line.size());
        }
        const std::string_view word = line.substr(at, end - at);
        if (!words.empty() || trace || (is_option(word) && is_alpha(word.size() > 1 ? word[1] : ' ')) ||
            (starts_with(word, "--") && word.size() > 2 && is_alpha(word[2])))
            words.push_back({at, end});
        at = end;
    }
    if (words.empty()) return;
    std::vector<std::string> args;
    args.reserve(words.size());
    for (const auto& word : words) args.emplace_back(line.substr(word.start, word.end - word.start));
    const auto masked = mask_arguments(args);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (masked[i] == args[i]) continue;
        // What the rules kept is a prefix of the word ("-p", "--token="), then the mask.
        std::size_t kept = 0;
        while (kept < masked[i].size() && kept < args[i].size() && masked[i][kept] == args[i][kept]) ++kept;
        if (masked[i].substr(kept) == kMask)
            add(spans, words[i].start + kept, words[i].end);
        else
            add(spans, words[i].start, words[i].end);  // a URL rewritten: already masked, to be sure
    }
}

// ---- what spans lines: byte values and phrases ----

struct LineSpan {
    std::size_t line;
    std::size_t start;
    std::size_t end;
};

// A run of counted tokens over the lines; once it is long enough, every line's part of it goes.
class Run {
public:
    explicit Run(std::size_t shortest) : m_shortest(shortest) {}
    void add(std::size_t line, std::size_t start, std::size_t end) {
        if (!m_parts.empty() && m_parts.back().line == line)
            m_parts.back().end = end;
        else
            m_parts.push_back({line, start, end});
        ++m_count;
    }
    void cut(std::vector<Spans>& spans) {
        if (m_count >= m_shortest)
            for (const auto& part : m_parts) dravik::ai::add(spans[part.line], part.start, part.end);
        m_parts.clear();
        m_count = 0;
    }

private:
    std::size_t m_shortest;
    std::size_t m_count = 0;
    std::vector<LineSpan> m_parts;
};

constexpr std::size_t kLanguages = 1 + kBip39OtherLists;

// Every word of every list, as the folded view reads it, with the lists that hold it.
const std::unordered_map<std::string, std::uint8_t>& phrase_words() {
    static const auto table = [] {
        std::unordered_map<std::string, std::uint8_t> words;
        auto take = [&](std::string_view text, std::size_t language) {
            while (!text.empty()) {
                const std::size_t end = std::min(text.find('\n'), text.size());
                std::string_view word = text.substr(0, end);
                text.remove_prefix(std::min(end + 1, text.size()));
                while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.remove_suffix(1);
                Folded view;
                fold_into(view, word);
                const std::string folded = lower(view.text);
                const std::size_t first = folded.find_first_not_of(' ');
                if (first == std::string::npos) continue;
                words[folded.substr(first)] |= static_cast<std::uint8_t>(1u << language);
            }
        };
        take(bip39_word_list_text(), 0);
        for (std::size_t i = 0; i < kBip39OtherLists; ++i) take(bip39_other_lists()[i].text, i + 1);
        return words;
    }();
    return table;
}

// The lists that hold the word; none for any other word.
std::uint8_t phrase_languages(std::string_view word, std::string& scratch) {
    constexpr std::size_t kLongestWord = 64;  // bytes: a Japanese word with its marks takes 30 or more
    if (word.size() > kLongestWord) return 0;
    scratch.assign(word);
    for (char& c : scratch) c = to_lower(c);
    const auto& table = phrase_words();
    const auto found = table.find(scratch);
    return found == table.end() ? 0 : found->second;
}

// Byte values (a decimal up to 255, "0x9a", "\x9a", two hex digits) 32 or more in a row, and
// words of one BIP39 list 12 or more in a row, whatever joins them (commas, brackets, quotes,
// hyphens, a table's bars, a numbering) and across the lines.
void mask_runs(const std::vector<Folded>& views, std::vector<Spans>& spans) {
    Run bytes(kShortestKeyBytes);
    std::vector<Run> phrases(kLanguages, Run(kShortestPhrase));
    std::string scratch;
    auto cut_phrases = [&] {
        for (auto& run : phrases) run.cut(spans);
    };
    for (std::size_t index = 0; index < views.size(); ++index) {
        const std::string_view line = views[index].text;
        for (std::size_t at = 0; at < line.size();) {
            const char c = line[at];
            if (c == '\\' && at + 1 < line.size()) {
                if (line[at + 1] == 'x' && at + 3 < line.size() && is_hex(line[at + 2]) &&
                    is_hex(line[at + 3])) {
                    bytes.add(index, at, at + 4);
                    cut_phrases();
                    at += 4;
                    continue;
                }
                // "\n", "\t" inside a quoted text join what they stand between.
                if (line[at + 1] == 'n' || line[at + 1] == 't' || line[at + 1] == 'r') {
                    at += 2;
                    continue;
                }
            }
            if (c == '.' && at > 0 && at + 1 < line.size() && is_digit(line[at - 1]) &&
                is_digit(line[at + 1]))
                bytes.cut(spans);  // a version, an address, a fraction
            if (!is_word_byte(c)) {
                ++at;
                continue;
            }
            std::size_t end = at;
            bool digits = true;
            bool letters = true;
            bool hex = true;
            while (end < line.size() && is_word_byte(line[end])) {
                digits = digits && is_digit(line[end]);
                letters = letters && !is_digit(line[end]);
                hex = hex && is_hex(line[end]);
                ++end;
            }
            const std::string_view word = line.substr(at, end - at);
            const bool byte = (digits && word.size() <= 3 && std::stoi(std::string(word)) <= 255) ||
                              (word.size() == 2 && hex) ||
                              ((starts_with(word, "0x") || starts_with(word, "0X")) && word.size() <= 4 &&
                               word.size() > 2 && std::all_of(word.begin() + 2, word.end(), is_hex));
            if (byte)
                bytes.add(index, at, end);
            else
                bytes.cut(spans);
            if (digits) {
                if (word.size() > 2) cut_phrases();  // "1.", "12)": a numbering
            } else if (letters) {
                const std::uint8_t languages = phrase_languages(word, scratch);
                for (std::size_t language = 0; language < kLanguages; ++language) {
                    if ((languages >> language) & 1u)
                        phrases[language].add(index, at, end);
                    else
                        phrases[language].cut(spans);
                }
            } else {
                cut_phrases();
            }
            at = end;
        }
    }
    bytes.cut(spans);
    cut_phrases();
}

// A PEM block's lines between its begin and its end; an end before any begin closes a block whose
// begin is no longer kept, and a begin never closed runs to the last line.
void mask_pem_blocks(const std::vector<Folded>& views, std::vector<Spans>& spans) {
    bool inside = false;
    bool marked = false;  // a begin or an end seen
    for (std::size_t i = 0; i < views.size(); ++i) {
        const std::string_view line = views[i].text;
        const bool labelled = has_dash_run(line);
        const auto body = labelled ? pem_body_start(line) : std::nullopt;
        const bool ends = labelled && line.find(kPemEnd, body.value_or(0)) != std::string_view::npos;
        if (!body && !ends) {
            if (inside) add(spans[i], 0, line.size());
            continue;
        }
        if (ends && !body && !marked)
            for (std::size_t j = 0; j < i; ++j) add(spans[j], 0, views[j].text.size());
        marked = true;
        inside = body && !ends;
    }
}

std::size_t indent_of(std::string_view line) {
    return std::min(line.find_first_not_of(" \t"), line.size());
}

// The values that a named secret's line leaves to the lines after it.
void mask_pending_values(const std::vector<Folded>& views, const std::vector<Pending>& pending,
                         std::vector<Spans>& spans) {
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (pending[i] == Pending::None) continue;
        const std::size_t indent = indent_of(views[i].text);
        for (std::size_t j = i + 1; j < views.size(); ++j) {
            const std::string_view line = views[j].text;
            std::size_t start = indent_of(line);
            if (start >= line.size()) continue;  // a blank line between
            if (pending[i] == Pending::Block && start <= indent) break;
            if (line.substr(start, 2) == "- ") start = skip_spaces(line, start + 2);
            add(spans[j], start, line.size());
            if (pending[i] == Pending::NextLine) break;
        }
    }
}

}  // namespace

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

std::vector<std::string> mask_output_lines(const std::vector<std::string>& lines) {
    const std::size_t count = lines.size();
    std::vector<std::string> shown(count);
    std::vector<Folded> views(count);
    std::vector<Spans> spans(count);
    std::vector<Pending> pending(count, Pending::None);
    for (std::size_t i = 0; i < count; ++i) {
        shown[i] = mask_urls(strip_terminal_escapes(lines[i]));
        fold_into(views[i], shown[i]);
        const std::string_view line = views[i].text;
        Spans& found = spans[i];
        if (!masked_header_line(line, found)) {
            pending[i] = mask_named_values(line, found);
            mask_field_values(line, found);
        }
        mask_pem(line, found);
        mask_base64_runs(line, mask_alnum_runs(line, found), found);
        mask_token_formats(line, found);
        mask_python_bytes(line, found);
        mask_command_line(line, found);
    }
    mask_runs(views, spans);
    mask_pem_blocks(views, spans);
    mask_pending_values(views, pending, spans);
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(apply(shown[i], views[i], spans[i]));
    return out;
}

std::string mask_output_line(std::string_view line) {
    return mask_output_lines({std::string(line)}).front();
}

std::string mask_free_text(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        if (end >= text.size()) break;
        start = end + 1;
    }
    const auto masked = mask_output_lines(lines);
    std::string out = masked.front();
    for (std::size_t i = 1; i < masked.size(); ++i) out += '\n' + masked[i];
    return out;
}

}  // namespace dravik::ai
