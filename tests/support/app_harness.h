#pragma once
// In-process harness for command tests: a temporary HOME, the real AppState and dispatcher, and
// invoke() that calls a command with JSON exactly as a page would and waits for its answer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/chat.h"
#include "commands/table.h"
#include "config/config.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "temp_home.h"
#include "util/files.h"

namespace dravik::testing {

struct Answer {
    bool handled = false;  // false: the shell would answer "Command {} not found"
    bool ok = false;
    std::string text;  // the JSON text of the reply or of the error value
    nlohmann::json value() const { return nlohmann::json::parse(text); }
    nlohmann::ordered_json ordered() const { return nlohmann::ordered_json::parse(text); }
};

// The configuration folder's lock, as the application holds it. One per folder in this test
// process, shared by the Apps alive at once (a test that restarts builds the next App before the
// last one goes); none when the folder cannot be locked.
inline std::shared_ptr<FolderLock> config_folder_lock() {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::weak_ptr<FolderLock>> held;
    const auto dir = DravikConfig::config_dir();
    std::lock_guard guard(mutex);
    if (auto lock = held[dir].lock()) return lock;
    auto taken = FolderLock::try_lock(dir);
    if (taken.is_error()) return nullptr;
    auto lock = std::make_shared<FolderLock>(taken.release_value());
    held[dir] = lock;
    return lock;
}

// The application as the shell sees it: build it after the test has prepared HOME and env.
class App {
public:
    App() : m_runtime(std::make_unique<runtime::Runtime>()), m_folder_lock(config_folder_lock()) {
        m_state = AppState::create(*m_runtime, m_folder_lock.get());
        m_dispatcher = std::make_unique<ipc::Dispatcher>(commands::command_table(), m_state, *m_runtime);
    }
    ~App() {
        m_dispatcher.reset();
        // As the application quits: a confirmation still awaited is a no.
        commands::cancel_pending_confirmations(*m_state);
        m_runtime->shutdown();
    }

    Answer invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                  std::chrono::seconds timeout = std::chrono::seconds(120)) {
        auto promise = std::make_shared<std::promise<ipc::Reply>>();
        auto future = promise->get_future();
        ipc::Call call{command, args, [promise](ipc::Reply reply) { promise->set_value(std::move(reply)); }};
        Answer answer;
        answer.handled = m_dispatcher->dispatch(std::move(call));
        if (!answer.handled) return answer;
        if (future.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer in time";
            return answer;
        }
        auto reply = future.get();
        answer.ok = reply.ok;
        answer.text = std::move(reply.json);
        return answer;
    }

    AppState& state() { return *m_state; }
    std::shared_ptr<AppState> shared_state() { return m_state; }
    ipc::Dispatcher& dispatcher() { return *m_dispatcher; }
    runtime::Runtime& runtime() { return *m_runtime; }

private:
    std::unique_ptr<runtime::Runtime> m_runtime;
    std::shared_ptr<FolderLock> m_folder_lock;
    std::shared_ptr<AppState> m_state;
    std::unique_ptr<ipc::Dispatcher> m_dispatcher;
};

}  // namespace dravik::testing
