#pragma once
// Hides what may be a credential before a value leaves for a party that must not have it (the
// chat service through the assistant's tools, the pages). URLs are taken apart by a real URL
// parser, never by searching the text: a password holding "/" or "@" must not shift the cut.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik {

inline constexpr std::string_view kMask = "****";

// Scheme, host and port stay; user info, every path segment, query and fragment become "****"
// ("https://rpc.example.com/****"). Text that does not parse as an absolute URL is masked whole.
std::string mask_url(std::string_view url);

// Only the user info is masked: for the pages, which show the endpoint the user chose.
std::string mask_url_user_info(std::string_view url);

// Command-line arguments, by an allow-list: option names, paths that exist, short numbers that
// follow no option and a URL's scheme, host and port stay; every other value becomes "****". The
// value after any option ("-p Hunter2.99", "-pHunter2.99", "--port=8080") is masked unless it is
// a path that exists, and that of an option whose name says secret (token, key, password, otp...)
// goes whatever it looks like, however the option is written.
std::vector<std::string> mask_arguments(const std::vector<std::string>& args);

// A line of a child's output, after its terminal escapes are dropped: every URL keeps only its
// scheme, host and port; the value of a secret-looking pair goes ("name=value", "name: value",
// "name => value", "config[name]=value", "name%3Dvalue", JSON and form fields, a value of several
// words to the end of a line the pair begins), the rest of a credential header line
// ("Authorization: …", "x-api-key …") and the credential after "Bearer" or "Basic"; so does what
// a wallet's tools print: base58 runs longer than a public key, byte arrays of 32 numbers or
// more, runs of twelve BIP39 words and a PEM block's body.
std::string mask_output_line(std::string_view line);

// The kept lines of one stream of a child's output, in order, each as mask_output_line shows it;
// also masked whole: the lines inside a PEM block (an end before any begin closes a block whose
// begin is no longer kept) and a phrase of BIP39 words printed a few words to a line.
std::vector<std::string> mask_output_lines(const std::vector<std::string>& lines);

// The stored URL for one sent back with masked parts (get_config's user info, or any part as
// the tools show it): each masked part takes the stored URL's own, but only when scheme, host and
// port are the same. None when no stored URL has that endpoint, or a masked part cannot be put
// back; a sent URL without a masked part is returned unchanged.
std::optional<std::string> unmask_url(std::string_view sent, const std::vector<std::string_view>& stored);

}  // namespace dravik
