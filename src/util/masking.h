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

// Command-line arguments, by an allow-list: option names, numbers and paths stay; every other
// value becomes "****", a URL keeping only its scheme, host and port. The value of an option
// whose name says secret (token, key, password, auth...) goes whatever it looks like, written
// "--token=…", "--token …" or "-p…".
std::vector<std::string> mask_arguments(const std::vector<std::string>& args);

// A line of a child's output: every URL keeps only its scheme, host and port; the value of a
// secret-looking "name=value", "name: value" or "name": "value", the rest of a credential header
// line ("Authorization: …", "Cookie: …") and the credential after "Bearer" or "Basic" are masked.
std::string mask_output_line(std::string_view line);

// The stored URL for one sent back with masked parts (get_config's user info, or any part as
// the tools show it): each masked part takes the stored URL's own, but only when scheme, host and
// port are the same. None when no stored URL has that endpoint, or a masked part cannot be put
// back; a sent URL without a masked part is returned unchanged.
std::optional<std::string> unmask_url(std::string_view sent, const std::vector<std::string_view>& stored);

}  // namespace dravik
