#pragma once
// Hides what may be a secret in what the assistant's tools send to the chat service: a sidecar's
// arguments, output and free-text fields. Key material is found by its shape wherever it stands,
// not by how a tool labels it: hex or base64 of 32 bytes or more, base58 longer than a public key,
// a run of 32 byte values in any wrapper and across lines, twelve words of a BIP39 list however
// joined, a PEM body, the well-known token formats. A word that names a secret (in the pages'
// languages, folded for case, look-alike letters and invisible characters) hides the value after
// it, on its line or the next. A 32-byte base58 value (a public key, a wallet) stays unless named
// as a secret. URLs keep only their scheme, host and port (util/masking.h).

#include <string>
#include <string_view>
#include <vector>

namespace dravik::ai {

// Command-line arguments, by an allow-list: option names, paths that exist, short numbers that
// follow no option and a URL's scheme, host and port stay; every other value becomes "****". The
// value after any option ("-p Hunter2.99", "-pHunter2.99", "--port=8080") is masked unless it is
// a path that exists, and that of an option whose name says secret (token, key, password, otp...)
// goes whatever it looks like, however the option is written.
std::vector<std::string> mask_arguments(const std::vector<std::string>& args);

// The kept lines of one stream of a child's output, in order, terminal escapes dropped. What
// spans lines is found across them: byte arrays printed a few numbers a line, a phrase a few
// words a line, a PEM block, a named secret whose value is on the next line.
std::vector<std::string> mask_output_lines(const std::vector<std::string>& lines);

// One line alone, as mask_output_lines shows it.
std::string mask_output_line(std::string_view line);

// A free-text field (a name, a description, a path), by the rules of output; its lines, if it
// has several, are read as one stream.
std::string mask_free_text(std::string_view text);

}  // namespace dravik::ai
