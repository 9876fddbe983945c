#pragma once
// The scripts the shell installs in every page of its own before the page's scripts run: the
// bridge (window.__DRAVIK__.invoke / listen), then the dialog and opener plugins' scripts, and,
// under automation without compositing, the frame pulse.

#include <string>
#include <string_view>

namespace dravik::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "dravik";

// token: the per-process secret that marks the bridge's own messages (hex, no quotes).
std::string bridge_script(std::string_view token);
std::string_view dialog_script();
std::string_view opener_script();

// For a view that a WebDriver session drives while it paints in software: one transparent pixel
// that changes five times a second. The driver's screenshot waits for the view's next painted
// frame, and without compositing WebKit paints (and so answers) only when something on the page
// changed: a page where nothing moves (the not-found page) would keep the driver waiting forever.
std::string_view frame_pulse_script();

}  // namespace dravik::shell
