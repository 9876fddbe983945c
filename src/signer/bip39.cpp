/*
 * Turns entropy into a checksummed word phrase, and turns a typed phrase back into bits to prove
 * its checksum before a seed is derived from it. Both directions use the same layout: entropy
 * bits, then the leading bits of their SHA-256, read high bit first in groups of 11 that index the
 * word table. Typed text should go through parse_phrase first, because seed_from_phrase hashes the
 * exact bytes it receives and checks neither words nor checksum. The functions keep no state
 * between calls and report bad input through Result.
 */
#include "signer/bip39.h"

#include <glib.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <string>

#include "util/bip39_words.h"

namespace dravik::signer::bip39 {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view word_list_text() {
    return bip39_word_list_text();
}

const std::array<std::string_view, kWordCount>& words() {
    return bip39_words();
}

Result<std::string> phrase_from_entropy(std::span<const std::uint8_t> entropy) {
    const std::size_t bytes = entropy.size();
    if (bytes < 16 || bytes > 32 || bytes % 4 != 0)
        return fail("invalid entropy length " + std::to_string(bytes) + " bytes");
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), entropy.data(), entropy.size());

    // Entropy bits followed by the first bytes/4 bits of its SHA-256, cut into 11-bit indexes.
    const std::size_t total_bits = bytes * 8 + bytes / 4;
    // Numbers bits from the top of each byte, running on from entropy into hash. With 16 bytes,
    // bit 127 is the lowest bit of entropy[15] and bit 128 the highest of hash[0].
    auto bit_at = [&](std::size_t i) -> unsigned {
        if (i < bytes * 8) return (entropy[i / 8] >> (7 - i % 8)) & 1u;
        const std::size_t j = i - bytes * 8;
        return (hash[j / 8] >> (7 - j % 8)) & 1u;
    };
    const auto& table = words();
    std::string phrase;
    // The accepted lengths always divide evenly: 16 bytes give 128 + 4 = 132 bits and 12 words, 32
    // bytes give 256 + 8 = 264 bits and 24 words. Eleven bits cannot exceed 2047, so the table
    // lookup stays in range.
    for (std::size_t word = 0; word < total_bits / 11; ++word) {
        unsigned index = 0;
        for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | bit_at(word * 11 + b);
        if (!phrase.empty()) phrase.push_back(' ');
        phrase.append(table[index]);
    }
    sodium_memzero(hash.data(), hash.size());
    return phrase;
}

Result<std::string> nfkd(std::string_view text) {
    gchar* normalized = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFKD);
    if (normalized == nullptr) return fail(std::string("text is not valid UTF-8"));
    std::string out(normalized);
    // g_free does not clear memory, so GLib's copy is wiped first; the caller owns the remaining
    // one.
    sodium_memzero(normalized, out.size());
    g_free(normalized);
    return out;
}

Result<std::string> parse_phrase(std::string_view phrase) {
    const std::string text = DRAVIK_TRY(nfkd(phrase));

    // These views point into text, which must stay alive and unchanged while they are used.
    std::vector<std::string_view> given;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) given.emplace_back(text.data() + start, i - start);
    }
    const std::size_t count = given.size();
    if (count < 12 || count > 24 || count % 3 != 0)
        return fail("mnemonic has an invalid word count: " + std::to_string(count));

    const auto& table = words();
    std::vector<unsigned> indexes;
    indexes.reserve(count);
    for (std::size_t w = 0; w < count; ++w) {
        // lower_bound yields the first entry not below the word, so equality must still be
        // checked. The match is byte for byte, with no case folding or prefix matching.
        auto it = std::lower_bound(table.begin(), table.end(), given[w]);
        if (it == table.end() || *it != given[w])
            return fail("mnemonic contains an unknown word (word " + std::to_string(w + 1) + ")");
        indexes.push_back(static_cast<unsigned>(it - table.begin()));
    }

    // Rebuild the entropy from the 11-bit indexes and compare the checksum bits.
    const std::size_t total_bits = count * 11;
    // One checksum bit per 33: 12 words give 132 bits, 4 of them checksum, leaving 16 entropy
    // bytes.
    const std::size_t checksum_bits = total_bits / 33;
    const std::size_t entropy_bytes = (total_bits - checksum_bits) / 8;
    std::vector<std::uint8_t> bits(total_bits);
    for (std::size_t w = 0; w < count; ++w)
        for (std::size_t b = 0; b < 11; ++b) bits[w * 11 + b] = (indexes[w] >> (10 - b)) & 1u;
    std::vector<std::uint8_t> entropy(entropy_bytes, 0);
    for (std::size_t b = 0; b < entropy_bytes * 8; ++b)
        entropy[b / 8] = static_cast<std::uint8_t>(entropy[b / 8] | (bits[b] << (7 - b % 8)));
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), entropy.data(), entropy.size());
    bool checksum_ok = true;
    for (std::size_t b = 0; b < checksum_bits; ++b) {
        const unsigned expected = (hash[b / 8] >> (7 - b % 8)) & 1u;
        if (expected != bits[entropy_bytes * 8 + b]) checksum_ok = false;
    }
    // Wiping comes before the verdict is acted on, so a failed checksum clears these buffers too.
    sodium_memzero(entropy.data(), entropy.size());
    sodium_memzero(bits.data(), bits.size());
    sodium_memzero(hash.data(), hash.size());
    if (!checksum_ok) return fail(std::string("mnemonic checksum is invalid"));

    std::string canonical;
    for (std::size_t w = 0; w < count; ++w) {
        if (w) canonical.push_back(' ');
        canonical.append(table[indexes[w]]);
    }
    sodium_memzero(indexes.data(), indexes.size() * sizeof(unsigned));
    return canonical;
}

Result<std::array<std::uint8_t, kSeedSize>> seed_from_phrase(std::string_view canonical_phrase,
                                                             std::string_view passphrase) {
    auto normalized_pass = nfkd(passphrase);
    if (normalized_pass.is_error()) return fail(std::string("passphrase is not valid UTF-8"));
    std::string salt = "mnemonic" + normalized_pass.value();
    sodium_memzero(normalized_pass.value().data(), normalized_pass.value().size());

    std::array<std::uint8_t, kSeedSize> seed{};
    const int rc =
        PKCS5_PBKDF2_HMAC(canonical_phrase.data(), static_cast<int>(canonical_phrase.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          kSeedIterations, EVP_sha512(), static_cast<int>(seed.size()), seed.data());
    sodium_memzero(salt.data(), salt.size());
    // OpenSSL returns 1 on success; the salt, which contains the passphrase, is already wiped on
    // either path.
    if (rc != 1) return fail(std::string("PBKDF2-HMAC-SHA512 failed"));
    return seed;
}

}  // namespace dravik::signer::bip39
