#pragma once
// Hides what may be a credential before a value leaves for a party that must not have it (the
// chat service through the assistant's tools, the pages). URLs are taken apart by a real URL
// parser, never by searching the text: a password holding "/" or "@" must not shift the cut.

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

// Command-line arguments: the value of an option whose name says secret (token, key, secret,
// password, auth), written "--token=…" or as the argument after "--token", and every URL.
std::vector<std::string> mask_arguments(const std::vector<std::string>& args);

// A line of a child's output: URLs in it keep scheme, host and path; their user info, query and
// fragment are masked.
std::string mask_urls_in_line(std::string_view line);

}  // namespace dravik
