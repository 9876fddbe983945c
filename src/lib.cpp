#include "lib.h"

#include <spdlog/fmt/fmt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/chat.h"
#include "commands/first_screen.h"
#include "commands/table.h"
#include "config/config.h"
#include "config/defaults.h"
#include "http/client.h"
#include "ipc/command.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "shell/app_context.h"
#include "shell/command_line.h"
#include "shell/context_thread.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "sidecar/registry.h"
#include "state/app_state.h"
#include "util/console.h"
#include "util/files.h"
#include "util/log.h"

namespace dravik {
namespace {

// run() takes no arguments; its options (--automation, passed by the WebDriver session that
// starts the application, --help, --version) are read from the process's own command line.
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

// How long quitting waits for running commands to finish on their own.
constexpr std::chrono::milliseconds kQuitGrace{1000};

[[noreturn]] void leave(int status) {
    spdlog::default_logger()->flush();
    std::fflush(stderr);
    // Runtime threads are still running: leave without static destructors.
    std::_Exit(status);
}

// How long a second launch on a configuration folder keeps trying to reach the instance that
// holds it, which may be starting (locked, not yet on the bus) or ending (off the bus, still
// locked): the first answers once its window is up, the second lets the folder go.
constexpr std::chrono::seconds kReachRunning{10};
constexpr std::chrono::milliseconds kReachRetry{50};

// The launch ends once the instance already running on its folder was asked to show its window.
[[noreturn]] void leave_to_running_instance(const std::filesystem::path& folder) {
    spdlog::info(
        "Quorvel Dravik already runs on the configuration folder {}: its window was brought to the front",
        quote_path(folder));
    leave(0);
}

// The configuration folder under the account's own home (see shell::application_id).
std::filesystem::path own_config_folder() {
    const auto home = account_home();
    return home.empty() ? home : home / defaults::kConfigFolder;
}

// A launch that must not run on the folder says why on standard error and, started from the
// desktop where nobody reads that, in a dialog; then it ends.
[[noreturn]] void refuse_launch(const std::string& text, bool automation) {
    console::err_line(text);
    spdlog::default_logger()->flush();
    shell::show_launch_refusal(text, automation);
    leave(1);
}

// One instance per configuration folder. The holder of the folder's lock runs; a launch that
// finds it held asks the holder to bring its window to the front and ends, or, where it cannot
// be reached (no session bus, no answer), is refused. A lock that cannot be taken at all (its
// file a symbolic link or a folder) counts as held: nothing else would keep a second launch off
// the folder. A folder nothing can be written to needs no lock file: nothing can be spoiled there.
FolderLock claim_config_folder(const std::filesystem::path& folder, const std::string& instance_id,
                               bool automation) {
    const auto began = std::chrono::steady_clock::now();
    while (true) {
        auto lock = FolderLock::try_lock(folder);
        if (lock.is_ok()) return lock.release_value();
        const bool held = lock.error().held_elsewhere;
        const auto waited = std::chrono::steady_clock::now() - began;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kReachRunning - waited);
        const auto presented = shell::present_running_instance(instance_id, std::max(left, kReachRetry));
        if (presented == shell::Presented::Yes) leave_to_running_instance(folder);
        if (!held) {
            refuse_launch(
                fmt::format("Quorvel Dravik cannot lock the configuration folder {}: its lock file {} "
                            "cannot be taken ({}). Another instance may be running on the folder, so "
                            "this one does not start. Make the folder writable and its lock file a "
                            "plain file, then start again.",
                            quote_path(folder), quote_path(folder / FolderLock::kFileName),
                            lock.error().text),
                automation);
        }
        if (presented == shell::Presented::NoSessionBus ||
            std::chrono::steady_clock::now() - began >= kReachRunning) {
            refuse_launch(
                fmt::format("Quorvel Dravik is already running on the configuration folder {}, and that "
                            "instance cannot be asked to show its window ({}). Close it before "
                            "starting another one.",
                            quote_path(folder),
                            presented == shell::Presented::NoSessionBus
                                ? "there is no session bus"
                                : "it does not answer on the session bus"),
                automation);
        }
        std::this_thread::sleep_for(kReachRetry);
    }
}

}  // namespace

void run() {
    // Before anything is logged, opened or written: --help and --version only print.
    const shell::LaunchOptions launch = shell::read_command_line(command_line());
    if (launch.exit_status) {
        std::fflush(stdout);
        std::exit(*launch.exit_status);
    }
    const bool automation = launch.automation;
    if (auto installed = log::install(); installed.is_error()) {
        console::err_line("Unable to install global subscriber: " + installed.error());
        std::exit(1);
    }
    spdlog::info("Starting Quorvel Dravik (multi-threaded)...");

    runtime::Runtime runtime;
    std::unique_ptr<ipc::Dispatcher> dispatcher;

    shell::Shell app;
    shell::ShellOptions options;
    options.automation = automation;
    // Pages are served only once the state below exists.
    AppState* served_state = nullptr;
    options.first_screen = [&served_state]() -> std::optional<shell::FirstScreen> {
        auto chosen = served_state ? commands::first_screen(*served_state) : std::nullopt;
        if (!chosen) return std::nullopt;
        shell::FirstScreen screen{
            chosen->login ? shell::FirstScreen::Kind::Login : shell::FirstScreen::Kind::Account, {}};
        for (auto& user : chosen->users)
            screen.users.push_back({std::move(user.id), std::move(user.display_name), user.active});
        return screen;
    };
    app.options(std::move(options))
        .invoke_handler([&dispatcher](ipc::Call&& call) { return dispatcher->dispatch(std::move(call)); })
        .plugin(shell::dialog_plugin())
        .plugin(shell::opener_plugin());

    if (auto table = ipc::check_command_table(commands::command_table()); table.is_error()) {
        spdlog::error("FATAL: the command table is inconsistent: {}", table.error());
        leave(1);
    }
    // Before anything reads, sweeps or saves in the configuration folder: a second launch on it
    // ends here, and only the one holding the folder's lock clears the leftovers of crashes.
    const auto config_folder = DravikConfig::config_dir();
    const std::string instance_id = shell::application_id(config_folder, own_config_folder());
    const FolderLock folder_lock = claim_config_folder(config_folder, instance_id, automation);
    if (folder_lock.read_only())
        spdlog::warn(
            "The configuration folder {} cannot be written: Quorvel Dravik runs on what it can read "
            "there, and nothing will be saved",
            quote_path(config_folder));
    if (auto registered = app.register_instance(instance_id, true); registered.is_error()) {
        spdlog::error("FATAL: error while running the web-view shell application: {}", registered.error());
        leave(1);
    } else if (!registered.value()) {
        leave_to_running_instance(config_folder);
    }
    // Only a lock this process holds proves that nobody else writes there: it alone may sweep.
    auto state = AppState::create(runtime, folder_lock.held() ? &folder_lock : nullptr);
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
