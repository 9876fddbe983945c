/*
 * Turns restart policies into text and back, and renders a whole sidecar declaration as JSON with
 * its token hidden. Reading accepts a policy as a plain string or as an object with a single key,
 * and failures come back as messages in the result. The lowercase names written here are the ones
 * the reader accepts, so a written policy reads back unchanged.
 */
#include "sidecar/config.h"

namespace dravik::sidecar {

std::string_view restart_policy_name(RestartPolicy policy) {
    switch (policy) {
        case RestartPolicy::No:
            return "no";
        case RestartPolicy::OnCrash:
            return "oncrash";
        case RestartPolicy::Always:
            return "always";
    }
    // Reached only by a value outside the three enumerators.
    return "no";
}

std::string_view restart_policy_debug_name(RestartPolicy policy) {
    switch (policy) {
        case RestartPolicy::No:
            return "No";
        case RestartPolicy::OnCrash:
            return "OnCrash";
        case RestartPolicy::Always:
            return "Always";
    }
    return "No";
}

json::Value sidecar_config_json(const SidecarConfig& config) {
    json::Value value = json::to_sorted(config);
    auto& token = value["security"]["auth_token"];
    // An unset token stays null, so the output still shows whether one is set.
    if (!token.is_null()) token = std::string(kAuthTokenMask);
    return value;
}

}  // namespace dravik::sidecar

namespace dravik::json {

Result<sidecar::RestartPolicy, std::string> Codec<sidecar::RestartPolicy>::read(const Value& value,
                                                                                const ReadOptions&) {
    using sidecar::RestartPolicy;
    auto from_name = [](const std::string& name) -> std::optional<RestartPolicy> {
        if (name == "no") return RestartPolicy::No;
        if (name == "oncrash") return RestartPolicy::OnCrash;
        if (name == "always") return RestartPolicy::Always;
        return std::nullopt;
    };
    auto unknown = [](const std::string& name) {
        return "unknown variant `" + name + "`, expected one of `no`, `oncrash`, `always`";
    };
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (auto policy = from_name(name)) return *policy;
        return fail(unknown(name));
    }
    if (value.is_object()) {
        std::size_t keys = 0;
        // The marker is bookkeeping, not a variant name, so {"always": null} counts as one key
        // with or without it.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key() != kDuplicateMarker) ++keys;
        if (keys != 1) return fail(invalid_type(value, "enum RestartPolicy"));
        auto it = value.begin();
        // Exactly one real key exists here, so stepping past a leading marker cannot reach the
        // end.
        if (it.key() == kDuplicateMarker) ++it;
        auto policy = from_name(it.key());
        if (!policy) return fail(unknown(it.key()));
        const auto& inner = it.value();
        // {"always": null} and {"always": {}} both give Always, while {"always": 1} fails.
        if (inner.is_null() || (inner.is_object() && inner.empty())) return *policy;
        return fail(invalid_type(inner, "unit variant"));
    }
    return fail(invalid_type(value, "enum RestartPolicy"));
}

}  // namespace dravik::json
