#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/reply.h"
#include "state/forward.h"

namespace dravik::ipc {

struct CommandRow;

// The one handler of the application's commands, over the table it is handed (which outlives
// it). dispatch() returns false when the name is not a command (the shell then answers
// "Command {} not found"); otherwise the command answers the page through the call's resolver,
// from a runtime task or from inside dispatch().
class Dispatcher {
public:
    Dispatcher(const std::vector<CommandRow>& table, std::shared_ptr<AppState> state,
               runtime::Runtime& runtime, std::shared_ptr<EventSink> events = nullptr);

    bool dispatch(Call&& call);

    // The shell's handle for emitting events; set once the shell exists.
    void set_event_sink(std::shared_ptr<EventSink> events) { m_events = std::move(events); }

    AppState& state() { return *m_state; }
    runtime::Runtime& runtime() { return m_runtime; }
    const std::shared_ptr<EventSink>& events() const { return m_events; }

private:
    void run_guarded(const CommandRow& row, Call& call);

    std::shared_ptr<AppState> m_state;
    runtime::Runtime& m_runtime;
    std::shared_ptr<EventSink> m_events;
    // The rows by name length: choosing a command costs one length test and a few comparisons.
    std::vector<std::vector<const CommandRow*>> m_by_length;
};

// Runs body with a resolver that answers at most once. A body that throws answers the internal
// error (as a command's failure) instead of unwinding into its caller: a runtime thread, or the
// C frames of the main loop.
void run_guarded(std::string_view command, Resolver resolve, const std::function<void(Resolver)>& body);

// "Command {} not found": the shell's answer for a name that dispatch() did not handle.
std::string not_found_text(std::string_view command);

}  // namespace dravik::ipc
