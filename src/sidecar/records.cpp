/*
 * Turns the registry's records and scan results into JSON objects. An optional field without a
 * value is written as null rather than left out, so each record kind has the same keys every time.
 */
#include <nlohmann/json.hpp>

#include "sidecar/registry.h"

namespace dravik::sidecar {

std::string_view sidecar_status_name(SidecarStatus status) {
    switch (status) {
        case SidecarStatus::Idle:
            return "idle";
        case SidecarStatus::Starting:
            return "starting";
        case SidecarStatus::Running:
            return "running";
        case SidecarStatus::Error:
            return "error";
        case SidecarStatus::Stopped:
            return "stopped";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can still warn when a new status gets no case.
    return "idle";
}

namespace {

// The declared return type is what lets both returns stand: nullptr converts to JSON null, and a
// held value converts through the library's own rules for T.
template <typename T>
nlohmann::json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

nlohmann::json to_json(const SidecarInfo& info) {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = info.id;
    out["name"] = info.name;
    out["description"] = optional_json(info.description);
    out["status"] = sidecar_status_name(info.status);
    out["pid"] = optional_json(info.pid);
    out["port"] = optional_json(info.port);
    out["stdout_lines"] = info.stdout_lines;
    out["stderr_lines"] = info.stderr_lines;
    out["start_time"] = optional_json(info.start_time);
    return out;
}

nlohmann::json to_json(const SecurityScanResult& result) {
    nlohmann::json risks = nlohmann::json::array();
    for (const auto& risk : result.risks) {
        nlohmann::json item = nlohmann::json::object();
        item["severity"] = risk.severity;
        item["message"] = risk.message;
        item["field"] = optional_json(risk.field);
        // The item is moved, so it must be filled completely before this line.
        risks.push_back(std::move(item));
    }
    nlohmann::json out = nlohmann::json::object();
    out["sidecar_id"] = result.sidecar_id;
    out["sidecar_name"] = result.sidecar_name;
    out["score"] = result.score;
    out["risks"] = std::move(risks);
    out["safe"] = result.safe;
    return out;
}

}  // namespace dravik::sidecar
