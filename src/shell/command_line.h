#pragma once
// The launch's options, read with GApplication's own option handling.

#include <optional>
#include <string>
#include <vector>

namespace dravik::shell {

struct LaunchOptions {
    // A WebDriver session drives window "main" (the driver starts us with --automation).
    bool automation = false;
    // Set when the launch ends here with this status: --help or -h printed the usage, --version
    // the version, an unknown option its error. Nothing is opened or written before.
    std::optional<int> exit_status;
};

// `args` as the process got them, the program's name first.
LaunchOptions read_command_line(const std::vector<std::string>& args);

}  // namespace dravik::shell
