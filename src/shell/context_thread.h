#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack, as the context
// builder may need more stack than a default thread gets, and waits for it.

#include <functional>
#include <string>

#include "shell/app_context.h"
#include "util/result.h"

namespace dravik::shell {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

enum class ContextFailure { ThreadNotCreated, BuilderFailed };

struct ContextError {
    ContextFailure kind = ContextFailure::BuilderFailed;
    std::string message;
};

using ContextBuilder = std::function<Result<AppContext, std::string>()>;

// Runs the builder on the context thread and joins it. A builder that fails or throws yields
// BuilderFailed with its message.
Result<AppContext, ContextError> build_context_on_thread(ContextBuilder builder);

// Start-up's use of it: on failure writes one line on standard error and ends the process with
// status 101 ("unable to create thread with 8MiB stack", or the builder's failure).
AppContext build_context_or_exit(ContextBuilder builder);

}  // namespace dravik::shell
