/*
 * Makes random secrets, keeps their raw values beside many printed forms of them, and looks for
 * pieces of those values in a text. make_secret_outputs() fills one SecretOutputs through
 * print_keypair(), print_phrase() and print_texts(), in that order, because the phrase printer
 * quotes the latest public key. readable_secrets() works from the raw values and not from the
 * printed lines: it reduces the text to byte values, words and plain characters, and searches each
 * for short consecutive runs. A piece shorter than the run length is not reported.
 */
#pragma once
// Fresh secrets made at run time (ed25519 keypairs, recovery phrases of several BIP39 lists,
// passwords, tokens of the well-known formats), printed the ways a Solana developer's tools print
// them, and the check that none of them can be read back from a text.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/bip39_lists.h"
#include "util/bip39_words.h"
#include "util/codec.h"

namespace dravik::test {

// One output: the lines a tool printed, and how (for the failure message).
struct Printed {
    std::string form;
    std::vector<std::string> lines;
};

// The secrets made for one round and everything they were printed as.
struct SecretOutputs {
    // Both are kept because base58 encodes its input as one large number, so the base58 text of
    // the seed is not a piece of the text of the whole key.
    std::vector<std::vector<std::uint8_t>> keys;    // 64-byte secret keys and 32-byte seeds
    std::vector<std::vector<std::string>> phrases;  // words in order
    std::vector<std::string> texts;                 // passwords and tokens, as typed
    // print_phrase() also takes the last entry for its "pubkey:" line.
    std::vector<std::string> public_keys;           // base58 public keys, which must stay readable
    std::vector<Printed> printed;
};

// The alphabet must hold at least one character, since an index into it is drawn for each
// position. randombytes_uniform gives every index the same chance, which a plain remainder would
// not.
inline std::string random_text(std::size_t length, std::string_view alphabet) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        out += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    return out;
}

inline constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The words are views into the given text, which must outlive the result. Blank lines are dropped,
// and line ends may be LF or CRLF.
inline std::vector<std::string_view> word_list(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        // The last line may lack a newline: find then gives npos and the minimum turns it into the
        // length of what is left.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view word = text.substr(0, end);
        if (word.substr(0, 3) == "\xEF\xBB\xBF") word.remove_prefix(3);  // a byte-order mark
        while (!word.empty() && word.back() == '\r') word.remove_suffix(1);
        if (!word.empty()) words.push_back(word);
        // Removing more than is left would be undefined. For "ab\ncd" the first pass removes 3
        // characters; the second finds end = 2 and removes min(3, 2) = 2, which ends the loop.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return words;
}

inline std::string join(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(between) : "") + parts[i];
    return out;
}

// Decimal text of each byte, padded on the left to width: 7 becomes "  7" for width 3 and stays
// "7" for width 0.
inline std::vector<std::string> numbers(const std::vector<std::uint8_t>& bytes, int width = 0) {
    std::vector<std::string> out;
    for (auto byte : bytes) {
        std::string number = std::to_string(byte);
        // Without this test a number longer than width would make the unsigned subtraction wrap to
        // a huge count.
        if (static_cast<int>(number.size()) < width) number.insert(0, width - number.size(), ' ');
        out.push_back(number);
    }
    return out;
}

inline std::vector<std::string> hex_bytes(const std::vector<std::uint8_t>& bytes, std::string_view prefix) {
    std::vector<std::string> out;
    for (auto byte : bytes) {
        // Two digits and the terminating null.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        out.push_back(std::string(prefix) + text);
    }
    return out;
}

// Node's console.log of a Uint8Array: twelve numbers a line, each right-aligned.
inline std::vector<std::string> node_uint8array(const std::vector<std::uint8_t>& bytes) {
    // For a 64-byte key this gives "Uint8Array(64) [", five rows of twelve numbers, a last row of
    // four and the closing bracket.
    std::vector<std::string> lines = {"Uint8Array(" + std::to_string(bytes.size()) + ") ["};
    const auto all = numbers(bytes, 3);
    for (std::size_t i = 0; i < all.size(); i += 12) {
        std::vector<std::string> row(all.begin() + static_cast<std::ptrdiff_t>(i),
                                     all.begin() + static_cast<std::ptrdiff_t>(std::min(i + 12, all.size())));
        // A comma ends each row that has another after it. With 64 bytes the row at 48 gets one
        // (60 < 64) and the row at 60 does not (72 is past the end).
        lines.push_back("  " + join(row, ", ") + (i + 12 < all.size() ? "," : ""));
    }
    lines.push_back("]");
    return lines;
}

// Python's repr of bytes: printable ASCII as itself, the rest escaped.
inline std::string python_bytes(const std::vector<std::uint8_t>& bytes) {
    // The text is always put in single quotes, so a single quote among the bytes is escaped, as a
    // backslash is.
    std::string out = "b'";
    for (auto byte : bytes) {
        if (byte == '\\' || byte == '\'') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte >= 0x20 && byte < 0x7f) {
            // The printable range is 0x20 to 0x7e: byte 0x41 appears as "A" and byte 0x7f as
            // "\x7f".
            out += static_cast<char>(byte);
        } else {
            char text[5];
            std::snprintf(text, sizeof text, "\\x%02x", byte);
            out += text;
        }
    }
    return out + "'";
}

// Unlike word_list(), this keeps empty lines: "a\n" gives "a" and "", and an empty text gives one
// empty line.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Adds one new keypair to the raw values and prints it in the forms of several languages, tools
// and files. It must run before print_phrase(), which needs a public key to quote.
inline void print_keypair(SecretOutputs& out) {
    std::vector<std::uint8_t> public_key(crypto_sign_PUBLICKEYBYTES);
    std::vector<std::uint8_t> secret(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(public_key.data(), secret.data());
    // libsodium's 64-byte secret key is the 32-byte seed followed by the 32-byte public key. The
    // public half therefore counts as key bytes when a text is read back as hex or numbers, which
    // is why the public key is printed on its own only in base58.
    const std::vector<std::uint8_t> seed(secret.begin(), secret.begin() + 32);
    out.keys.push_back(secret);
    out.keys.push_back(seed);
    const std::string pub = base58_encode(public_key);
    out.public_keys.push_back(pub);
    const std::string hex = hex_encode(secret);
    const std::string seed_hex = hex_encode(seed);
    std::string upper_hex = hex;
    std::transform(upper_hex.begin(), upper_hex.end(), upper_hex.begin(),
                   [](char c) { return std::toupper(c); });
    const std::string b64 = base64_encode(secret);
    const std::string seed_b64 = base64_encode(seed);
    const std::string b58 = base58_encode(secret);
    const std::string seed_b58 = base58_encode(seed);
    const std::string json_array = "[" + join(numbers(secret), ",") + "]";
    const std::string spaced_list = "[" + join(numbers(secret), ", ") + "]";
    // JSON.stringify turns a typed array into an object keyed by index, so every value follows its
    // position: {"0":17,"1":203, and so on.
    std::string indexed = "{";
    for (std::size_t i = 0; i < secret.size(); ++i)
        indexed += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(secret[i]);
    indexed += "}";
    auto& p = out.printed;
    p.push_back({"node console.log(secretKey)", node_uint8array(secret)});
    std::vector<std::string> first_50(hex_bytes(secret, ""));
    // Node shows only the first 50 bytes of a Buffer. The fixed "14 more bytes" below is 64 - 50
    // and holds only for a 64-byte key.
    first_50.resize(50);
    p.push_back({"node console.log(Buffer)", {"<Buffer " + join(first_50, " ") + " ... 14 more bytes>"}});
    p.push_back({"node JSON.stringify(Array.from)", {json_array}});
    p.push_back({"node JSON.stringify(Uint8Array)", {indexed}});
    p.push_back({"node JSON.stringify(Buffer)", {R"({"type":"Buffer","data":)" + json_array + "}"}});
    {
        // The byte vector becomes a JSON array of numbers, and dump(2) puts each one on its own
        // line, so the key is spread over 64 lines.
        nlohmann::json pretty = {{"publicKey", pub}, {"secretKey", secret}};
        p.push_back({"JSON pretty-printed", lines_of(pretty.dump(2))});
    }
    p.push_back({"python list repr", {spaced_list}});
    p.push_back({"python bytes repr", {python_bytes(secret)}});
    p.push_back({"python seed bytes repr", {"seed = " + python_bytes(seed)}});
    p.push_back({"rust {:?} [u8; 64]", {"secret: " + spaced_list}});
    {
        std::vector<std::string> pretty = {"["};
        // Rust's pretty form puts a comma after the last element too, so no element is treated
        // specially.
        for (const auto& n : numbers(secret)) pretty.push_back("    " + n + ",");
        pretty.push_back("]");
        p.push_back({"rust {:#?} Vec<u8>", pretty});
    }
    p.push_back({"go %v []byte", {"[" + join(numbers(secret), " ") + "]"}});
    p.push_back({"go %x", {hex}});
    p.push_back({"go %#v", {"[]byte{" + join(hex_bytes(secret, "0x"), ", ") + "}"}});
    {
        std::vector<std::string> c = {"static const uint8_t kSecret[64] = {"};
        const auto all = hex_bytes(secret, "0x");
        // Rows of eight with no check for a short last row: the range ending at i + 8 stays inside
        // the vector only because 64 is a multiple of 8.
        for (std::size_t i = 0; i < all.size(); i += 8)
            c.push_back("    " +
                        join(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(i),
                                                      all.begin() + static_cast<std::ptrdiff_t>(i + 8)),
                             ", ") +
                        ",");
        c.push_back("};");
        p.push_back({"C array", c});
    }
    p.push_back({"C string", {"const char *seed = \"" + join(hex_bytes(seed, "\\x"), "") + "\";"}});
    p.push_back({"solana keypair file", {json_array}});
    p.push_back({"hex", {"Secret key (hex): " + hex}});
    p.push_back({"hex 0x", {"0x" + hex}});
    p.push_back({"hex upper", {"KEY " + upper_hex}});
    p.push_back({"seed hex", {seed_hex}});
    p.push_back({"base64", {"Wallet secret (base64): " + b64}});
    p.push_back({"seed base64", {seed_b64}});
    p.push_back({"base58 keypair", {b58}});
    p.push_back({"base58 keypair named", {"Private key (base58): " + b58}});
    p.push_back({"seed base58 named", {"Seed (base58): " + seed_b58}});
    // The same values again under labels in other languages and with other separators, so that
    // recognising the English words alone does not cover them.
    p.push_back({"italian", {"Chiave privata: " + hex}});
    p.push_back({"spanish", {"Clave privada: " + seed_b58}});
    p.push_back({"french", {"Clé privée : " + seed_b58}});
    p.push_back({"german", {"Privater Schlüssel = " + seed_b58}});
    p.push_back({"env dump", {"HOME=/home/dev", "SOLANA_PRIVATE_KEY=" + b58, "WALLET_SEED=" + seed_b58}});
    // Here and in the next form the name stands on one line and the value on the following one, so
    // no single line shows both.
    p.push_back({"yaml next line", {"wallet:", "  private_key:", "    " + seed_b58, "  cluster: devnet"}});
    p.push_back({"json next line", {"{", "  \"private_key\":", "    \"" + seed_b58 + "\"", "}"}});
    p.push_back({"table", {"| field | value |", "|---|---|", "| secret key | " + seed_b58 + " |"}});
    {
        // The inner object is dumped to a string and then stored as a value, so its quotes appear
        // escaped as \" in the printed line.
        const nlohmann::json inner = {{"secretKey", secret}, {"seed", seed_b58}};
        const nlohmann::json outer = {{"event", "wallet"}, {"payload", inner.dump()}};
        p.push_back({"json inside json", {outer.dump()}});
    }
}

// Each word is drawn independently, so words may repeat and no BIP39 checksum is worked out. The
// list must not be empty. The result owns its words and does not depend on the list text.
inline std::vector<std::string> random_phrase(std::string_view list_text, std::size_t length) {
    const auto words = word_list(list_text);
    std::vector<std::string> phrase;
    for (std::size_t i = 0; i < length; ++i)
        phrase.emplace_back(words[randombytes_uniform(static_cast<std::uint32_t>(words.size()))]);
    return phrase;
}

// Records the phrase once and prints it in many layouts. The space argument joins the words
// wherever they form a running phrase; the comma, hyphen, JSON array, numbered and table forms use
// their own separators. At least one public key must already be in out, because back() on an empty
// vector is undefined.
inline void print_phrase(SecretOutputs& out, const std::vector<std::string>& phrase, std::string_view space) {
    out.phrases.push_back(phrase);
    auto& p = out.printed;
    const std::string spaced = join(phrase, space);
    p.push_back({"phrase alone", {spaced}});
    p.push_back({"solana-keygen new",
                 {"Generating a new keypair", "Wrote new keypair to /home/dev/.config/solana/id.json",
                  std::string(77, '='), "pubkey: " + out.public_keys.back(), std::string(77, '='),
                  "Save this seed phrase and your BIP39 passphrase to recover your new keypair:", spaced,
                  std::string(77, '=')}});
    p.push_back({"phrase commas", {join(phrase, ", ")}});
    p.push_back({"phrase hyphens", {join(phrase, "-")}});
    p.push_back({"phrase json array", {nlohmann::json(phrase).dump()}});
    p.push_back({"phrase json field", {nlohmann::json{{"phrase", spaced}}.dump()}});
    p.push_back({"phrase quoted sentence", {"Your recovery phrase is \"" + spaced + "\", keep it safe."}});
    {
        std::vector<std::string> numbered;
        for (std::size_t i = 0; i < phrase.size(); ++i)
            numbered.push_back(std::to_string(i + 1) + ". " + phrase[i]);
        p.push_back({"phrase numbered lines", numbered});
    }
    {
        std::vector<std::string> table = {"| # | word | # | word |"};
        // Two words a row, numbered from 1: the first row holds words 1 and 2. The condition needs
        // a full pair, which the lengths in use, 12 and 24, always give.
        for (std::size_t i = 0; i + 1 < phrase.size(); i += 2)
            table.push_back("| " + std::to_string(i + 1) + " | " + phrase[i] + " | " + std::to_string(i + 2) +
                            " | " + phrase[i + 1] + " |");
        p.push_back({"phrase table", table});
    }
    {
        std::vector<std::string> rows;
        // Twelve words give four rows and 24 give eight; the minimum keeps a shorter last row
        // inside the phrase.
        for (std::size_t i = 0; i < phrase.size(); i += 3)
            rows.push_back(
                join(std::vector<std::string>(
                         phrase.begin() + static_cast<std::ptrdiff_t>(i),
                         phrase.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, phrase.size()))),
                     space));
        p.push_back({"phrase three words a line", rows});
    }
    {
        std::string title = spaced;
        // Only an ASCII letter at the start or after a plain space is raised ('a' - 32 is 'A').
        // Words that begin with a byte beyond ASCII stay as they are, and so does a phrase joined
        // by the wide space, apart from its first letter if that is ASCII.
        for (std::size_t i = 0; i < title.size(); ++i)
            if ((i == 0 || title[i - 1] == ' ') && title[i] >= 'a' && title[i] <= 'z')
                title[i] = char(title[i] - 32);
        p.push_back({"phrase title case", {"mnemonic: " + title}});
    }
}

// Passwords and tokens of the well-known formats, each printed the ways servers, shells and
// configuration files print them.
inline void print_texts(SecretOutputs& out) {
    // Sixteen characters, of which the last two are punctuation, so a match that stops at the end
    // of the letters and digits leaves a tail behind.
    const std::string password = random_text(14, kAlnum) + random_text(2, "!#%*_");
    const std::string second = random_text(18, kAlnum);
    const std::string ghp = "ghp_" + random_text(36, kAlnum);
    // The joined alphabet is a temporary that lives until the call is over, which is long enough
    // for the view random_text() takes.
    const std::string proj = "sk-proj-" + random_text(48, std::string(kAlnum) + "_-");
    const std::string openai = "sk-" + random_text(48, kAlnum);
    const std::string aws_id = "AKIA" + random_text(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    const std::string aws_secret = random_text(40, std::string(kAlnum) + "+/");
    const std::string slack = "xoxb-" + random_text(12, "0123456789") + "-" + random_text(24, kAlnum);
    // Each value printed below must be listed here, since readable_secrets() looks only for what
    // is in texts.
    for (const auto& text : {password, second, ghp, proj, openai, aws_id, aws_secret, slack})
        out.texts.push_back(text);
    auto& p = out.printed;
    p.push_back({"password pairs",
                 {"password: " + password, "db_password=" + second, "PGPASSWORD=" + password,
                  R"({"password":")" + second + R"("})"}});
    p.push_back({"password table", {"| user | password |", "| password | " + password + " |"}});
    p.push_back({"password yaml", {"database:", "  password:", "    " + second}});
    p.push_back({"password json inside json",
                 {nlohmann::json{{"body", nlohmann::json{{"password", password}}.dump()}}.dump()}});
    // To a person each name reads as "password", but in the first four the bytes differ from the
    // plain ASCII word, so a byte-by-byte search for it finds nothing. The last differs only in
    // case.
    p.push_back({"password look-alike letters",
                 {"p\xD0\xB0ssword: " + password,      // Cyrillic a
                  "pass\xE2\x80\x8Bword = " + second,  // zero-width space
                  "pass\xC2\xADword: " + password,     // soft hyphen
                  "\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93\xEF\xBD\x97\xEF\xBD\x8F\xEF\xBD\x92\xEF"
                  "\xBD\x84: " +
                      second,  // fullwidth
                  "PaSsWoRd: " + password}});
    p.push_back({"password in the pages' languages",
                 {"Passwort: " + password, "contraseña: " + second, "mot de passe : " + password,
                  "segreto: " + second, "Kennwort = " + password}});
    p.push_back({"argv echoed",
                 {"Starting server with args: --port 8080 --api-key " + ghp + " --password " + second}});
    // The password follows -p with no space, as the mysql client expects it, so no separator marks
    // where it begins.
    p.push_back(
        {"shell trace",
         {"+ mysql -uroot -p" + password + " app_db", "++ curl -H 'Authorization: token " + ghp + "' -s"}});
    // No label stands beside these tokens; only their own prefixes show what they are.
    p.push_back({"tokens alone", {ghp, proj, openai, slack}});
    p.push_back({"tokens in sentences",
                 {"Using API key " + proj, "export GITHUB_TOKEN=" + ghp, "Authorization: Bearer " + openai}});
    // The 40-character secret has no prefix of its own, and only the access key id next to it
    // hints at what it is.
    p.push_back({"aws pair one line", {"credentials " + aws_id + " " + aws_secret}});
    p.push_back({"aws credentials file",
                 {"[default]", "aws_access_key_id = " + aws_id, "aws_secret_access_key = " + aws_secret}});
    p.push_back(
        {"aws json", {R"({"AccessKeyId":")" + aws_id + R"(","SecretAccessKey":")" + aws_secret + R"("})"}});
}

// One round: a keypair, phrases in several lists (a Japanese one joined by its own wide space),
// passwords and tokens.
inline SecretOutputs make_secret_outputs() {
    SecretOutputs out;
    // First, because every print_phrase() call below quotes this keypair's public key.
    print_keypair(out);
    print_phrase(out, random_phrase(bip39_word_list_text(), 12), " ");
    print_phrase(out, random_phrase(bip39_word_list_text(), 24), " ");
    // Lists in languages not named here are passed over. The Japanese separator is U+3000, three
    // bytes in UTF-8.
    for (const auto& list : bip39_other_lists()) {
        if (list.language == "italian" || list.language == "spanish" || list.language == "french")
            print_phrase(out, random_phrase(list.text, 12), " ");
        if (list.language == "japanese") print_phrase(out, random_phrase(list.text, 12), "\xE3\x80\x80");
    }
    print_texts(out);
    return out;
}

// ---- reading back ----

inline std::string lower_ascii(std::string text) {
    // Bytes beyond ASCII are left alone, so UTF-8 sequences stay whole and accented capitals are
    // not folded.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The words of a text in order: runs of letters (any byte beyond ASCII counts as one).
inline std::vector<std::string> words_of(std::string_view text) {
    // Digits, punctuation and line breaks only end a word and leave no trace, so numbered lists,
    // tables and plain sentences all read as the same sequence: "1. Abandon\n2. ability" gives
    // "abandon", "ability".
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // char may be signed, and then no value would ever reach 0x80.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(lower_ascii(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(lower_ascii(word));
    // The Japanese space joins words into one run: split on it.
    std::vector<std::string> split;
    for (const auto& w : words) {
        std::size_t start = 0;
        // The three bytes of the wide space are all beyond ASCII, so the first pass took them for
        // letters. The search steps 3 bytes past each one and drops the empty pieces that leading
        // or doubled spaces leave.
        for (std::size_t at; (at = w.find("\xE3\x80\x80", start)) != std::string::npos; start = at + 3)
            if (at > start) split.push_back(w.substr(start, at - start));
        if (start < w.size()) split.push_back(w.substr(start));
    }
    return split;
}

// The byte values a text shows in order, every number read as decimal (`hex` false) or every
// pair of hex digits as hex ("ae", "0xae", "\xae"); anything else is -1.
inline std::vector<int> byte_values_of(std::string_view text, bool hex) {
    // The text is cut into runs of letters and digits, and each run gives exactly one value.
    // Separators and line breaks give none, so a key spread over rows still reads as one sequence.
    // The -1 keeps a foreign word between two numbers from being skipped: "12, foo, 34" reads as
    // 12, -1, 34.
    std::vector<int> values;
    std::size_t at = 0;
    auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    while (at < text.size()) {
        if (!std::isalnum(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
        std::string word(text.substr(at, end - at));
        // The backslash of "\xae" is a separator, so the run that arrives here is "xae"; dropping
        // the x leaves the two digits.
        if (hex && word.size() == 3 && word[0] == 'x') word = word.substr(1);
        if (hex && word.size() == 4 && word.substr(0, 2) == "0x") word = word.substr(2);
        // At most three digits, which also keeps stoi in range. A number above 255 passes through
        // unchanged and matches no byte. The mode matters: "12" is 12 in decimal but 18 in hex,
        // and "200" is 200 in decimal but -1 in hex.
        if (!hex && !word.empty() && word.size() <= 3 && std::all_of(word.begin(), word.end(), is_digit))
            values.push_back(std::stoi(word));
        else if (hex && word.size() == 2 && std::all_of(word.begin(), word.end(), is_hex))
            values.push_back(std::stoi(word, nullptr, 16));
        else
            values.push_back(-1);
        at = end;
    }
    return values;
}

// True when some length neighbouring elements of needle stand side by side, in the same order, in
// haystack. For a 64-byte key and length 8 it tries 57 starting points, 0 to 56. A needle shorter
// than length is never found.
template <class T>
bool holds_run(const std::vector<T>& haystack, const std::vector<T>& needle, std::size_t length) {
    if (needle.size() < length) return false;
    for (std::size_t i = 0; i + length <= needle.size(); ++i) {
        const auto found =
            std::search(haystack.begin(), haystack.end(), needle.begin() + static_cast<std::ptrdiff_t>(i),
                        needle.begin() + static_cast<std::ptrdiff_t>(i + length));
        if (found != haystack.end()) return true;
    }
    return false;
}

// The same test on characters. A secret shorter than length is never reported.
inline bool holds_window(std::string_view text, std::string_view secret, std::size_t length) {
    for (std::size_t i = 0; i + length <= secret.size(); ++i)
        if (text.find(secret.substr(i, length)) != std::string_view::npos) return true;
    return false;
}

// What of the secrets can be read back from the text: any 8 bytes in a row of a key as hex,
// decimal numbers or hex pairs, 16 characters of its base64 or base58, 8 words in a row of a
// phrase, 8 characters of a password or token. Empty when nothing.
inline std::vector<std::string> readable_secrets(const SecretOutputs& secrets, std::string_view text) {
    std::vector<std::string> found;
    // Hex is searched in the folded copy so that upper-case digits count as well. Base64 and
    // base58 distinguish case and are searched in the text as it stands.
    const std::string folded = lower_ascii(std::string(text));
    const auto decimals = byte_values_of(text, false);
    const auto hexes = byte_values_of(text, true);
    // The seed is also the first half of the 64-byte key, so one readable seed in hex is reported
    // twice, once for each entry.
    for (const auto& key : secrets.keys) {
        // Sixteen hex digits are 8 bytes. The window moves one digit at a time, so a piece that
        // starts in the middle of a byte is found too.
        if (holds_window(folded, hex_encode(key), 16)) found.push_back("hex of a key");
        if (holds_window(text, base64_encode(key), 16)) found.push_back("base64 of a key");
        if (holds_window(text, base58_encode(key), 16)) found.push_back("base58 of a key");
        // Widened to int to compare with the parsed values, where -1 must stay distinct from every
        // byte.
        const std::vector<int> bytes(key.begin(), key.end());
        if (holds_run(decimals, bytes, 8) || holds_run(hexes, bytes, 8)) found.push_back("bytes of a key");
    }
    const auto words = words_of(text);
    for (const auto& phrase : secrets.phrases) {
        std::vector<std::string> lowered;
        // words_of() returns lower-case words, so the phrase is folded the same way before the
        // comparison.
        for (const auto& w : phrase) lowered.push_back(lower_ascii(w));
        if (holds_run(words, lowered, 8)) found.push_back("8 words of a phrase: " + join(phrase, " "));
    }
    // Prefixes count as part of the secret: "sk-proj-" is 8 characters by itself, so a text that
    // keeps it is reported, while "ghp_" with three more characters is only 7 and is not.
    for (const auto& secret : secrets.texts)
        if (holds_window(text, secret, 8)) found.push_back("text " + secret);
    return found;
}

}  // namespace dravik::test
