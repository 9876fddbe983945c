#pragma once
// One instance per configuration folder: the application's name on the session bus for a
// folder, the call that asks the instance holding it to show its window, and the refusal a
// launch that must not run shows the user.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace dravik::shell {

// The application's name on the session bus for one configuration folder: one instance per
// folder. The product's identifier for the account's own folder (`own_folder`: the one under the
// home the password database names), so the desktop knows the window by it; for any other folder
// (another HOME: parallel tests, another user's) the identifier with ".h" and 16 hex digits of the
// folder path's SHA-256, so that each stays an application of its own on one bus.
std::string application_id(const std::filesystem::path& config_folder,
                           const std::filesystem::path& own_folder);

enum class Presented {
    Yes,           // the running instance was asked to bring its window to the front
    NoSessionBus,  // there is no session bus to reach it by
    NoAnswer,      // nothing holds the name (yet), or it did not answer in time
};

// For a launch that must not run (another process holds the configuration folder): asks the
// instance registered under the id to bring its window to the front, through the Activate call
// of the desktop's application interface, which GtkApplication answers. Needs no display.
Presented present_running_instance(const std::string& application_id, std::chrono::milliseconds timeout);

// Shows a launch's refusal in a message dialog, titled with the product's name, and returns once
// the user has closed it. Without a display (or in a WebDriver session, where nobody reads it)
// it shows nothing: the caller writes the text on standard error either way.
void show_launch_refusal(std::string_view text, bool automation);

}  // namespace dravik::shell
