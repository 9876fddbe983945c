/*
 * Puts the sidecar registry behind commands that answer with JSON or an error text. Stopping and
 * restarting come in two steps: the begin step runs on the calling thread and its failure is
 * answered there, while finish() runs on the blocking pool and the answer is given from that task.
 * Each path through these two commands answers once.
 */
#include "commands/sidecar.h"

#include <spdlog/fmt/fmt.h>

#include "ipc/command.h"
#include "runtime/runtime.h"
#include "sidecar/registry.h"
#include "state/app_state.h"

namespace dravik::commands {
namespace {

constexpr std::string_view kStopPrefix = "Errore arresto sidecar";
constexpr std::string_view kStartPrefix = "Errore avvio sidecar";

// A registry error carried on under the command's own prefix, which names the id again.
template <typename T>
Result<json::Value, std::string> reply(Result<T, std::string> result, std::string_view prefix,
                                       const std::string& id) {
    // With the stop prefix, id "x" and error "boom" the text reads "Errore arresto sidecar 'x':
    // boom".
    if (result.is_error()) return fail(fmt::format("{} '{}': {}", prefix, id, result.error()));
    return sidecar::to_json(result.value());
}

}  // namespace

Result<json::Value, std::string> sidecar_list(AppState& state) {
    json::Value out = json::Value::array();
    for (const auto& info : state.sidecar_registry->list()) out.push_back(sidecar::to_json(info));
    return out;
}

Result<json::Value, std::string> sidecar_logs(std::string id, std::size_t n, AppState& state) {
    // An empty result becomes the not-found error; otherwise the reply is an array of two
    // elements, the pair's first and then its second.
    auto lines = state.sidecar_registry->logs(id, n);
    if (!lines) return fail(fmt::format("Sidecar '{}' non trovato", id));
    return json::Value::array({lines->first, lines->second});
}

void sidecar_stop(std::string id, AppState& state, runtime::Runtime& runtime,
                  ipc::Answer<json::Value> answer) {
    auto begun = state.sidecar_registry->begin_stop(id);
    if (begun.is_error()) {
        // The error is put into a typed Result so that reply() can deduce T and failures of both
        // steps share one wording.
        answer(
            reply(Result<sidecar::SidecarInfo, std::string>(fail(begun.release_error())), kStopPrefix, id));
        return;
    }
    // The task owns the pending stop, the id and the answer, since this call may have returned
    // before it runs.
    runtime.spawn_blocking(
        [stop = begun.release_value(), id = std::move(id), answer = std::move(answer)]() mutable {
            answer(reply(stop.finish(), kStopPrefix, id));
        });
}

void sidecar_start(std::string id, AppState& state, runtime::Runtime& runtime,
                   ipc::Answer<json::Value> answer) {
    auto begun = state.sidecar_registry->begin_start(id);
    if (begun.is_error()) {
        answer(
            reply(Result<sidecar::SidecarInfo, std::string>(fail(begun.release_error())), kStartPrefix, id));
        return;
    }
    // A SidecarInfo here means the start is complete and needs no task; the other case is a
    // PendingStart, which the std::get below relies on.
    if (auto* record = std::get_if<sidecar::SidecarInfo>(&begun.value())) {
        answer(sidecar::to_json(*record));
        return;
    }
    // A restart: the earlier process's stop is waited for on the blocking pool.
    runtime.spawn_blocking(
        [start = std::get<sidecar::PendingStart>(std::move(begun.value())), id = std::move(id),
         answer = std::move(answer)]() mutable { answer(reply(start.finish(), kStartPrefix, id)); });
}

Result<json::Value, std::string> sidecar_security_scan(std::string id, AppState& state) {
    return reply(state.sidecar_registry->scan_security(id), "Errore scan sicurezza sidecar", id);
}

Result<std::nullptr_t, std::string> sidecar_update_config(json::Value config, AppState& state) {
    // The config is parsed before the registry is touched, so a malformed one changes nothing.
    auto record = json::read<sidecar::SidecarConfig>(config);
    if (record.is_error()) return fail("Config invalid: " + record.error());
    state.sidecar_registry->update_config(record.release_value());
    return nullptr;
}

}  // namespace dravik::commands
