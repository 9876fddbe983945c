/*
 * Derives keys with Argon2id, draws random bytes and seals or opens data with AES-256-GCM.
 * Encryption and decryption both get their cipher context from one helper, which checks the key
 * and nonce sizes before OpenSSL sees them, and decryption undoes exactly the layout encryption
 * produces: ciphertext, then tag. Failures come back as values that tell set-up from processing,
 * and the OpenSSL error queue is emptied on the way.
 */
#include "signer/crypto.h"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

namespace dravik::signer::crypto {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Takes the earliest entry of the thread's OpenSSL error queue and drops the rest, so that a later
// failure cannot report a stale reason. The fallback is used when the queue is empty.
std::string openssl_reason(const char* fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

CipherError init_error(const char* fallback) {
    return {CipherError::Step::Init, openssl_reason(fallback)};
}
CipherError run_error(const char* fallback) {
    return {CipherError::Step::Run, openssl_reason(fallback)};
}

// The sizes are checked here because OpenSSL receives bare pointers for key and nonce and would
// read past a shorter buffer.
Result<CipherCtx, CipherError> make_context(const SecretBuffer& key, std::span<const std::uint8_t> nonce,
                                            bool encrypt) {
    if (key.size() != kKeySize) return fail(CipherError{CipherError::Step::Init, "key must be 32 bytes"});
    if (nonce.size() != kNonceSize)
        return fail(CipherError{CipherError::Step::Init, "nonce must be 12 bytes"});
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail(init_error("cannot allocate cipher context"));
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The order matters: the cipher is chosen first, since the nonce length is a setting of that
    // cipher, and the length must stand before the nonce is read. Null arguments leave earlier
    // choices as they are.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return fail(init_error("cipher set-up failed"));
    return ctx;
}

}  // namespace

// The same passphrase, salt and parameters give the same key, so opening needs exactly the values
// used for sealing. Default-constructed parameters have zero iterations, which libargon2 refuses
// with an error.
Result<SecretBuffer> derive_key(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                                const Argon2Params& params) {
    SecretBuffer key(kKeySize);
    const int rc = argon2id_hash_raw(params.iterations, params.memory_kib, params.lanes, passphrase.data(),
                                     passphrase.size(), salt.data(), salt.size(), key.data(), key.size());
    if (rc != ARGON2_OK) return fail(std::string(argon2_error_message(rc)));
    return key;
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

Result<std::vector<std::uint8_t>, CipherError> aes_gcm_encrypt(const SecretBuffer& key,
                                                               std::span<const std::uint8_t> nonce,
                                                               std::span<const std::uint8_t> plaintext) {
    CipherCtx ctx = DRAVIK_TRY(make_context(key, nonce, true));
    // GCM ciphertext is as long as its plaintext: 64 bytes in give 80 out, with the tag at offset
    // 64.
    std::vector<std::uint8_t> sealed(plaintext.size() + kTagSize);
    int written = 0;
    int final_written = 0;
    if (EVP_EncryptUpdate(ctx.get(), sealed.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), sealed.data() + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            sealed.data() + plaintext.size()) != 1)
        return fail(run_error("encryption failed"));
    return sealed;
}

Result<SecretBuffer, CipherError> aes_gcm_decrypt(const SecretBuffer& key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> sealed) {
    // Must come before the subtraction below, which is unsigned: 10 bytes minus 16 would wrap to a
    // huge body length.
    if (sealed.size() < kTagSize)
        return fail(CipherError{CipherError::Step::Run, "data shorter than its tag"});
    CipherCtx ctx = DRAVIK_TRY(make_context(key, nonce, false));
    const std::size_t body = sealed.size() - kTagSize;
    SecretBuffer plain(body);
    int written = 0;
    int final_written = 0;
    std::array<std::uint8_t, kTagSize> tag{};
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag.begin());
    // The final call compares the tag, so the tag has to be set before it. Until that call
    // succeeds the decrypted bytes are unauthenticated, and they are returned only afterwards.
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data(), static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) != 1) {
        ERR_clear_error();
        return fail(CipherError{CipherError::Step::Run, "authentication tag mismatch"});
    }
    return plain;
}

}  // namespace dravik::signer::crypto
