#include "ai/tools.h"

#include <string>
#include <utility>

#include "json/bounded.h"

namespace dravik::ai {

CheckedToolCall check_ai_toolcall(const ToolCallRequest& request) {
    CheckedToolCall checked{ToolCall{request.id, request.function.name, nullptr}, false, std::nullopt};
    auto parsed =
        json::parse_bounded(request.function.arguments, {kMaxToolArgumentBytes, kMaxToolArgumentDepth});
    switch (parsed.outcome) {
        case json::ParseOutcome::Ok:
            checked.call.arguments = std::move(parsed.value);
            checked.parsed = true;
            break;
        case json::ParseOutcome::NotJson:
            break;
        case json::ParseOutcome::TooLarge:
            checked.refusal =
                "Tool arguments refused: longer than " + std::to_string(kMaxToolArgumentBytes) + " bytes";
            break;
        case json::ParseOutcome::TooDeep:
            checked.refusal = "Tool arguments refused: nested more than " +
                              std::to_string(kMaxToolArgumentDepth) + " levels deep";
            break;
    }
    return checked;
}

ToolCall map_ai_toolcall(const ToolCallRequest& request) {
    return check_ai_toolcall(request).call;
}

}  // namespace dravik::ai
