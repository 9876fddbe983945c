#pragma once
// The six sidecar commands: bare JSON replies, failures as bare text.

#include <cstddef>
#include <string>

#include "json/record.h"
#include "util/result.h"

namespace dravik {
struct AppState;
namespace runtime {
class Runtime;
}
namespace ipc {
template <typename T>
class Answer;
}
}  // namespace dravik

namespace dravik::commands {

Result<json::Value, std::string> sidecar_list(AppState& state);
Result<json::Value, std::string> sidecar_logs(std::string id, std::size_t n, AppState& state);
// Answers once the sidecar has ended (the grace of one that ignores SIGTERM included), which is
// waited for on the blocking pool, never on the main thread the call arrives on.
void sidecar_stop(std::string id, AppState& state, runtime::Runtime& runtime,
                  ipc::Answer<json::Value> answer);
// A start answers at once, but a restart (an earlier process of the sidecar still registered)
// answers once that process has been stopped, which is waited for on the blocking pool too.
void sidecar_start(std::string id, AppState& state, runtime::Runtime& runtime,
                   ipc::Answer<json::Value> answer);
Result<json::Value, std::string> sidecar_security_scan(std::string id, AppState& state);
Result<std::nullptr_t, std::string> sidecar_update_config(json::Value config, AppState& state);

}  // namespace dravik::commands
