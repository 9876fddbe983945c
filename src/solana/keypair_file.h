#pragma once
// Keypair files in the standard Solana form: a compact JSON array of the 64 keypair bytes
// ("[12,250,...]"), the secret half first. The reader's error texts never quote the file.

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
Result<Keypair, std::string> read_keypair_file(const std::filesystem::path& path);
// Writes owner-only through a temporary file that is flushed and renamed over the target.
Status<std::string> write_keypair_file(const std::filesystem::path& path, const Keypair& keypair);

}  // namespace dravik::solana
