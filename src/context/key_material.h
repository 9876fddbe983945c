#pragma once
// Whether a file's text is, or holds, secret key material in the forms a developer's tools write
// it: a keypair as a byte array (solana-keygen's file, pretty-printed or not), a PEM private key,
// a recovery phrase, or a keypair encoded alone in the file. Judged by the content's shape, not
// by the file's name or place, so a keypair copied into a project is refused like the one in
// ~/.config/solana. Text that only talks about keys is not key material.

#include <optional>
#include <string_view>

namespace dravik::context {

// Ed25519 keypairs as Solana writes them: the 32-byte seed followed by the public key.
inline constexpr std::size_t kKeypairBytes = 64;
// The shortest recovery phrase.
inline constexpr std::size_t kPhraseWords = 12;

// What the text holds, worded for a refusal ("a keypair as a byte array"); none for ordinary
// text. Linear in the text's size.
std::optional<std::string_view> key_material_in(std::string_view text);

}  // namespace dravik::context
