/*
 * Turns a signer error into one line of text: a fixed prefix for its kind, followed by the carried
 * detail where the kind has one.
 */
#include "signer/error.h"

namespace dravik::signer {

std::string SignerError::display() const {
    switch (m_kind) {
        case Kind::Locked:
            return "Keystore locked: " + m_detail;
        case Kind::InvalidPassphrase:
            return "Invalid passphrase";
        case Kind::KeypairNotFound:
            return "Keypair not found";
        case Kind::Encryption:
            return "Encryption error: " + m_detail;
        case Kind::Decryption:
            return "Decryption error: " + m_detail;
        case Kind::Keyring:
            return "Keyring error: " + m_detail;
        case Kind::Solana:
            return "Solana error: " + m_detail;
        case Kind::Validation:
            return "Validation error: " + m_detail;
        case Kind::Io:
            return "IO error: " + m_detail;
    }
    // Reached only if the kind holds a value outside the enumerators; each of them returns above.
    return m_detail;
}

}  // namespace dravik::signer
