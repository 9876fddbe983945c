#include "shell/context_thread.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <optional>

#include "util/console.h"

namespace dravik::shell {
namespace {

constexpr int kFailureStatus = 101;

struct Job {
    ContextBuilder builder;
    std::optional<Result<AppContext, std::string>> result;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        job->result.emplace(job->builder());
    } catch (const std::exception& e) {
        job->result.emplace(fail(std::string(e.what())));
    } catch (...) {
        job->result.emplace(fail(std::string("unknown exception")));
    }
    return nullptr;
}

}  // namespace

Result<AppContext, ContextError> build_context_on_thread(ContextBuilder builder) {
    Job job{std::move(builder), std::nullopt};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return fail(
            ContextError{ContextFailure::ThreadNotCreated, "unable to create thread with 8MiB stack"});
    pthread_t thread{};
    bool created = pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
                   pthread_create(&thread, &attr, run_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created)
        return fail(
            ContextError{ContextFailure::ThreadNotCreated, "unable to create thread with 8MiB stack"});
    pthread_setname_np(thread, "context");
    pthread_join(thread, nullptr);
    if (job.result->is_error())
        return fail(ContextError{ContextFailure::BuilderFailed, job.result->release_error()});
    return job.result->release_value();
}

AppContext build_context_or_exit(ContextBuilder builder) {
    auto result = build_context_on_thread(std::move(builder));
    if (result.is_ok()) return result.release_value();
    ContextError error = result.release_error();
    for (char& c : error.message) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (error.kind == ContextFailure::ThreadNotCreated)
        console::err_line(error.message);
    else
        console::err_line("the generated context panicked during creation: " + error.message);
    // Other threads (the runtime's) are running: leave without running static destructors.
    std::_Exit(kFailureStatus);
}

}  // namespace dravik::shell
