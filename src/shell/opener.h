#pragma once
// The opener: hands addresses to the system's default handler instead of the web view, within
// the URL patterns of its scope.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/acl.h"
#include "util/result.h"

typedef struct _GtkWindow GtkWindow;

namespace dravik::shell {

// ok when the address matches an allow pattern and no deny pattern of the scope.
bool opener_scope_allows(const acl::Scopes& scope, std::string_view url);

// Checks the arguments of "plugin:opener|open_url" ({url, with?}): a call that names an
// application, or an address outside the scope, is refused. Yields the address.
Result<std::string, std::string> opener_url_from_args(const acl::Scopes& scope, const nlohmann::json& args);

// Launches the default handler for the address; done receives nothing or the error text.
void open_with_default_handler(GtkWindow* window, const std::string& url,
                               std::function<void(Status<std::string>)> done);

}  // namespace dravik::shell
