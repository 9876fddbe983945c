#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/chat.h"
#include "commands/first_screen.h"
#include "commands/table.h"
#include "http/client.h"
#include "ipc/command.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "shell/app_context.h"
#include "shell/context_thread.h"
#include "shell/shell.h"
#include "sidecar/registry.h"
#include "state/app_state.h"
#include "util/console.h"
#include "util/log.h"

namespace dravik {
namespace {

// run() takes no arguments; the one flag it knows (--automation, passed by the WebDriver
// session that starts the application) is read from the process's own command line.
std::vector<std::string> command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == flag) return true;
    }
    return false;
}

// How long quitting waits for running commands to finish on their own.
constexpr std::chrono::milliseconds kQuitGrace{1000};

[[noreturn]] void leave(int status) {
    spdlog::default_logger()->flush();
    std::fflush(stderr);
    // Runtime threads are still running: leave without static destructors.
    std::_Exit(status);
}

}  // namespace

void run() {
    if (auto installed = log::install(); installed.is_error()) {
        console::err_line("Unable to install global subscriber: " + installed.error());
        std::exit(1);
    }
    spdlog::info("Starting Quorvel Dravik (multi-threaded)...");

    runtime::Runtime runtime;
    std::unique_ptr<ipc::Dispatcher> dispatcher;

    shell::Shell app;
    shell::ShellOptions options;
    options.automation = has_flag(command_line(), "--automation");
    // Pages are served only once the state below exists.
    AppState* served_state = nullptr;
    options.first_screen = [&served_state]() -> std::optional<shell::FirstScreen> {
        return served_state ? commands::first_screen(*served_state) : std::nullopt;
    };
    app.options(std::move(options))
        .invoke_handler([&dispatcher](ipc::Call&& call) { return dispatcher->dispatch(std::move(call)); })
        .plugin(shell::dialog_plugin())
        .plugin(shell::opener_plugin());

    if (auto table = ipc::check_command_table(commands::command_table()); table.is_error()) {
        spdlog::error("FATAL: the command table is inconsistent: {}", table.error());
        leave(1);
    }
    auto state = AppState::create(runtime);
    served_state = state.get();
    dispatcher =
        std::make_unique<ipc::Dispatcher>(commands::command_table(), state, runtime, app.event_sink());

    shell::AppContext context =
        shell::build_context_or_exit([] { return shell::run::inner(shell::AssetStore::embedded()); });

    auto ran = app.run(std::move(context));
    // The window is gone: the chat exchanges end now. Confirmations they wait for, or would ask
    // for from here on, count as a no; transfers in flight end and later ones are refused, so an
    // exchange stores what it has and ends.
    commands::cancel_pending_confirmations(*state);
    http::cancel_all();
    // The sidecars started in this run do not outlive the application.
    state->sidecar_registry->stop_all();
    if (ran.is_error()) {
        spdlog::error("FATAL: error while running the web-view shell application: {}", ran.error());
        leave(1);
    }
    // The state goes only once every command and exchange has ended; work that still runs after
    // a short grace is abandoned with the process, the state left in place under it (files are
    // replaced whole, so none is left half-written).
    if (!runtime.shutdown_within(kQuitGrace)) {
        spdlog::info("Quitting with work still in flight");
        leave(0);
    }
}

}  // namespace dravik
