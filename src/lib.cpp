#include "lib.h"

#include <cstdio>
#include <cstdlib>

#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/log.h"

namespace dravik {

void run() {
    if (auto installed = log::install(); installed.is_error()) {
        std::fprintf(stderr, "Unable to install global subscriber: %s\n", installed.error().c_str());
        std::exit(1);
    }
    spdlog::info("Starting Quorvel Dravik (multi-threaded)...");
    runtime::Runtime runtime;
    auto state = AppState::create(runtime);
    ipc::Dispatcher dispatcher(state, runtime);
    // The window and its event loop are the shell's; without them there is nothing to run.
    runtime.shutdown();
}

}  // namespace dravik
