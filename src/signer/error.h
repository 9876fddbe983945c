#pragma once
// The error of the keystore and of the signer service.

#include <string>
#include <utility>

namespace dravik::signer {

class [[nodiscard]] SignerError {
public:
    enum class Kind {
        Locked,
        InvalidPassphrase,
        KeypairNotFound,
        Encryption,
        Decryption,
        Keyring,
        Solana,
        Validation,
        Io
    };

    static SignerError locked(std::string text) { return {Kind::Locked, std::move(text)}; }
    static SignerError invalid_passphrase() { return {Kind::InvalidPassphrase, {}}; }
    static SignerError keypair_not_found() { return {Kind::KeypairNotFound, {}}; }
    static SignerError encryption(std::string text) { return {Kind::Encryption, std::move(text)}; }
    static SignerError decryption(std::string text) { return {Kind::Decryption, std::move(text)}; }
    static SignerError keyring(std::string text) { return {Kind::Keyring, std::move(text)}; }
    static SignerError solana(std::string text) { return {Kind::Solana, std::move(text)}; }
    static SignerError validation(std::string text) { return {Kind::Validation, std::move(text)}; }
    // The I/O error's own text (the system's description).
    static SignerError io(std::string text) { return {Kind::Io, std::move(text)}; }

    Kind kind() const { return m_kind; }
    // The carried text (empty for the variants that carry nothing).
    const std::string& detail() const { return m_detail; }
    // "Keystore locked: {}", "Invalid passphrase", ...: the text the commands pass on as message.
    std::string display() const;

private:
    SignerError(Kind kind, std::string detail) : m_detail(std::move(detail)), m_kind(kind) {}

    std::string m_detail;
    Kind m_kind = Kind::Io;
};

// The text of a locked keystore; the pages see it behind the "Keystore locked: " prefix.
inline constexpr const char* kKeystoreIsLocked = "Keystore is locked";

}  // namespace dravik::signer
