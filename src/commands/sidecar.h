#pragma once
// The six sidecar commands: synchronous, bare JSON replies, failures as bare text.

#include <cstddef>
#include <string>

#include "json/record.h"
#include "util/result.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

Result<json::Value, std::string> sidecar_list(AppState& state);
Result<json::Value, std::string> sidecar_logs(std::string id, std::size_t n, AppState& state);
Result<json::Value, std::string> sidecar_stop(std::string id, AppState& state);
Result<json::Value, std::string> sidecar_start(std::string id, AppState& state);
Result<json::Value, std::string> sidecar_security_scan(std::string id, AppState& state);
Result<std::nullptr_t, std::string> sidecar_update_config(json::Value config, AppState& state);

}  // namespace dravik::commands
