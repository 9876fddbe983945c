#pragma once
// The scripts the shell installs in every page of its own before the page's scripts run: the
// bridge (window.__DRAVIK__.invoke / listen), the key count, then the dialog and opener plugins'
// scripts.

#include <string>
#include <string_view>

namespace dravik::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "dravik";

// token: the per-process secret that marks the bridge's own messages (hex, no quotes).
std::string bridge_script(std::string_view token);
std::string_view dialog_script();
std::string_view opener_script();
// Runs in a script world of its own: keysTaken(n) answers the count of keys the document has
// taken once it is n or more.
std::string_view key_count_script();

}  // namespace dravik::shell
