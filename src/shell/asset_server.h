#pragma once
// Answers the web view's requests on the app's own scheme from the asset store: the path
// resolution the pages rely on, the content type, and the page's security headers.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_store.h"
#include "util/result.h"

namespace dravik::shell {

// The pages' own origin, named in every response's Access-Control-Allow-Origin.
inline constexpr std::string_view kAppOrigin = "dravik://localhost";
inline constexpr std::string_view kAppScheme = "dravik";

struct ServedAsset {
    std::string resolved_path;  // the asset actually served ("/agents.html", or "/index.html" as fallback)
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
};

// "/agents/view?id=3#x" -> "agents/view": query and fragment cut, one trailing and one leading
// "/" dropped, percent-decoded; an empty path becomes "index.html".
std::string normalise_request_path(std::string_view path_query_fragment);

// The type of a response: ".svg" by name; otherwise the bytes' signature; otherwise the name's
// extension; "text/html" when nothing else decides.
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

// Resolves the part of a request URL after the origin ("/agents?x=1"). policy is the configured
// content security policy, if any; HTML pages get it with their script hashes added.
Result<ServedAsset, std::string> serve_asset(const AssetStore& store, std::string_view path_query_fragment,
                                             const std::optional<std::string>& policy);

}  // namespace dravik::shell
