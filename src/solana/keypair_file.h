#pragma once
// Keypair files in the standard Solana form: a compact JSON array of the 64 keypair bytes
// ("[12,250,...]"), the secret half first. The reader's error texts never quote the file.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "solana/keypair.h"
#include "util/result.h"
#include "util/secret.h"

namespace dravik::solana {

// The file's text for a keypair: no spaces, no final newline.
SecretString keypair_file_text(const Keypair& keypair);
// Reads the text: 64 integers from 0 to 255 in a JSON array (white space allowed), halves checked.
Result<Keypair, std::string> parse_keypair_file_text(std::string_view text);
// Key files come from paths that pages name: far more than any key file holds is refused.
inline constexpr std::size_t kMaxKeypairFileBytes = 64 * 1024;
// The bytes of a key file: only a regular file of at most kMaxKeypairFileBytes, opened so that a
// FIFO or a device cannot block the caller. The caller wipes the text.
Result<std::string, std::string> read_keypair_file_bytes(const std::filesystem::path& path);
Result<Keypair, std::string> read_keypair_file(const std::filesystem::path& path);
// Writes owner-only through a temporary file that is flushed and renamed over the target.
Status<std::string> write_keypair_file(const std::filesystem::path& path, const Keypair& keypair);

}  // namespace dravik::solana
