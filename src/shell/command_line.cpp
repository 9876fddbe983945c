#include "shell/command_line.h"

#include <gio/gio.h>

#include "shell/app_context.h"
#include "shell/gref.h"
#include "util/console.h"

namespace dravik::shell {
namespace {

struct Parsed {
    gboolean automation = FALSE;
    gboolean version = FALSE;
    bool read = false;  // the options parsed; otherwise GApplication reported an error
};

// Reached once the options are parsed: this application only reads them, the one that runs is
// the shell's, so the run ends here.
gint on_local_options(GApplication*, GVariantDict*, Parsed* parsed) {
    parsed->read = true;
    return 0;
}

}  // namespace

LaunchOptions read_command_line(const std::vector<std::string>& args) {
    Parsed parsed;
    const GOptionEntry entries[] = {
        {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &parsed.version, "Print the version and exit",
         nullptr},
        {"automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &parsed.automation,
         "Let a WebDriver session drive the window (WebKitWebDriver passes it)", nullptr},
        {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    auto app = GRef<GApplication>::adopt(g_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
    g_application_add_main_option_entries(app.get(), entries);
    g_application_set_option_context_summary(
        app.get(), "A development environment for agentic commerce on Solana: wallets, agents, payments.");
    g_signal_connect(app.get(), "handle-local-options", G_CALLBACK(on_local_options), &parsed);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // --help prints the usage and ends the process with status 0 inside this call.
    const int status = g_application_run(app.get(), static_cast<int>(args.size()), argv.data());

    LaunchOptions options;
    options.automation = parsed.automation != FALSE;
    if (!parsed.read) {
        options.exit_status = status != 0 ? status : 1;
    } else if (parsed.version) {
        console::out_line(std::string(kProductName) + " " + std::string(kVersion));
        options.exit_status = 0;
    }
    return options;
}

}  // namespace dravik::shell
