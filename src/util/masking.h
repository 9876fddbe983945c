#pragma once
// Hides the parts of a URL that may hold a credential before it leaves for a party that must not
// have them (the chat service, the pages, an error message). URLs are taken apart by a real URL
// parser, never by searching the text: a password holding "/" or "@" must not shift the cut. What
// the assistant's tools send of a child's output is masked beside them (ai/secret_shapes.h).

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

// The stored URL for one sent back with masked parts (get_config's user info, or any part as
// the tools show it): each masked part takes the stored URL's own, but only when scheme, host and
// port are the same. None when no stored URL has that endpoint, or a masked part cannot be put
// back; a sent URL without a masked part is returned unchanged.
std::optional<std::string> unmask_url(std::string_view sent, const std::vector<std::string_view>& stored);

}  // namespace dravik
