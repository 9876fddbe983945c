#pragma once
// The window "main" and its web view: a web context with the app's own scheme and persistent
// storage, the view with the page bridge, and the handlers of navigation, new views, the web
// process and automation, all reaching the session through their data.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/gref.h"
#include "shell/plugin.h"

namespace dravik::shell {

struct Session;

// The web context of the session's view (automation allowed when the session asks for it).
GRef<WebKitWebContext> make_web_context(Session& session);

GtkWidget* make_window(const WindowConfig& config, const Icon& icon);

// The view on the session's web context, its bridge answering with the token, the plugins'
// scripts in every page.
WebKitWebView* make_view(Session& session, const std::vector<Plugin>& plugins, const std::string& token,
                         const WindowConfig& config);

}  // namespace dravik::shell
