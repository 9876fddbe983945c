#include "ipc/dispatcher.h"

#include <atomic>
#include <string>

#include "ipc/command.h"
#include "json/record.h"
#include "runtime/runtime.h"
#include "util/log.h"
#include "util/secret_json.h"

namespace dravik::ipc {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::ipc"};

// Command names are 9 to 27 bytes long; rows are indexed by that length.
constexpr std::size_t kMinName = 9;
constexpr std::size_t kMaxName = 27;

// Arguments nested deeper than any command reads are refused before anything copies them: a
// recursive copy of a value nested tens of thousands of levels deep overflows a thread's stack.
constexpr std::size_t kMaxArgDepth = 512;

// The first argument nested too deeply, if any.
const std::string* too_deep_argument(const nlohmann::json& args) {
    if (!args.is_object()) return nullptr;
    for (auto it = args.begin(); it != args.end(); ++it)
        if (json::deeper_than(*it, kMaxArgDepth)) return &it.key();
    return nullptr;
}

}  // namespace

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

Dispatcher::Dispatcher(const std::vector<CommandRow>& table, std::shared_ptr<AppState> state,
                       runtime::Runtime& runtime, std::shared_ptr<EventSink> events)
    : m_state(std::move(state)), m_runtime(runtime), m_events(std::move(events)), m_by_length(kMaxName + 1) {
    for (const auto& row : table) {
        if (row.name.size() >= kMinName && row.name.size() <= kMaxName)
            m_by_length[row.name.size()].push_back(&row);
    }
}

bool Dispatcher::dispatch(Call&& call) {
    const std::size_t length = call.command.size();
    if (length < kMinName || length > kMaxName) return false;
    const CommandRow* chosen = nullptr;
    for (const CommandRow* row : m_by_length[length]) {
        if (row->name == call.command) {
            chosen = row;
            break;
        }
    }
    if (chosen == nullptr) return false;
    if (const std::string* key = too_deep_argument(call.args)) {
        call.resolve(Reply::failure_text(invalid_args_text(
            *key, call.command, "nested more than " + std::to_string(kMaxArgDepth) + " levels deep")));
        return true;
    }
    if (chosen->runs == Runs::Call) {
        run_guarded(*chosen, call);
        return true;
    }
    m_runtime.spawn([this, chosen, owned = std::move(call)]() mutable { run_guarded(*chosen, owned); });
    return true;
}

Status<std::string> check_command_table(const std::vector<CommandRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string_view name = rows[i].name;
        if (name.size() < kMinName || name.size() > kMaxName)
            return fail("command `" + std::string(name) + "` is " + std::to_string(name.size()) +
                        " bytes long, outside the dispatcher's " + std::to_string(kMinName) + " to " +
                        std::to_string(kMaxName));
        for (std::size_t j = 0; j < i; ++j)
            if (rows[j].name == name) return fail("command `" + std::string(name) + "` has two rows");
    }
    return ok();
}

void run_guarded(std::string_view command, Resolver resolve, const std::function<void(Resolver)>& body) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Resolver once = [answered, resolve = std::move(resolve)](Reply reply) {
        if (!answered->exchange(true)) resolve(std::move(reply));
    };
    auto fail_with = [&](const char* what) {
        logger()->error("Command {} failed: {}", command, what);
        once(Reply::failure(DravikError::internal(what).to_json_text()));
    };
    try {
        body(once);
    } catch (const std::exception& e) {
        fail_with(e.what());
    } catch (...) {
        fail_with("unknown exception");
    }
}

// A command that throws (a bug, or memory running out) answers with an internal error instead
// of taking a runtime thread, or the process, down with it; the page is answered exactly once.
void Dispatcher::run_guarded(const CommandRow& row, Call& call) {
    ipc::run_guarded(row.name, std::move(call.resolve), [&](Resolver once) {
        call.resolve = std::move(once);
        row.run(call, *this);
    });
    // Passphrases, phrases and keys arrive as argument strings: they go once the command has run.
    wipe_strings(call.args);
}

}  // namespace dravik::ipc
