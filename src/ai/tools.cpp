/*
 * Turns the tool calls a model asked for into checked calls, each holding its parsed arguments or
 * the reason it must not run. The single check parses one argument text within the size and depth
 * bounds. The batch check runs it on each request within the turn's limit and adds the refusals
 * that depend on the rest of the answer. Nothing here fails as a whole: a bad call is marked and
 * its neighbours go on.
 */
#include "ai/tools.h"

#include <set>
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
        // Not a refusal: the arguments stay null and parsed stays false, so a caller has to look
        // at parsed as well as refusal.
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

std::vector<CheckedToolCall> check_ai_toolcalls(const std::vector<ToolCallRequest>& requests) {
    std::vector<CheckedToolCall> checked;
    checked.reserve(requests.size());
    // Holds views into the ids of requests, which must stay unchanged while the loop runs.
    std::set<std::string_view> ids;
    for (const auto& request : requests) {
        // One entry is pushed per request, so the size is this request's position: of ten
        // requests, positions 8 and 9 are refused here without being parsed, and the result still
        // lines up with the input.
        if (checked.size() >= kMaxToolCallsPerTurn) {
            checked.push_back({ToolCall{request.id, request.function.name, nullptr}, false,
                               "Tool call refused: an answer may ask for at most " +
                                   std::to_string(kMaxToolCallsPerTurn) +
                                   " tool calls; this one was not run"});
            continue;
        }
        auto call = check_ai_toolcall(request);
        // The id counts as taken even when its first call was itself refused. This reason replaces
        // one about the arguments, and call.arguments may still be filled.
        if (!ids.insert(request.id).second)
            call.refusal =
                "Tool call refused: an earlier call of this answer has the same id; this one was not run";
        checked.push_back(std::move(call));
    }
    return checked;
}

ToolCall map_ai_toolcall(const ToolCallRequest& request) {
    return check_ai_toolcall(request).call;
}

}  // namespace dravik::ai
