// Feeds an arbitrary reply text to the JSON-RPC reply reader and checks it against a whole-document
// parse of the same text: the same verdict on whether it is JSON, the same document without the
// members outside the envelope, and the chosen list's elements handed over in order.
//
// The first byte picks the list (byte % 3: none, "result", "result"."value") and when the element
// reader stops ((byte / 3) % 4: never, or after that many elements); the rest is the reply.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "solana/rpc_reply.h"

namespace {

using dravik::solana::ReplyDocument;
using nlohmann::json;

constexpr std::array<std::string_view, 4> kEnvelope = {"jsonrpc", "id", "result", "error"};

void check(bool condition) {
    if (!condition) std::abort();
}

// The value at the path, or null when a step is not an object holding the next key.
json* at_path(json& value, std::span<const std::string_view> path) {
    json* here = &value;
    for (auto key : path) {
        if (!here->is_object()) return nullptr;
        auto it = here->find(key);
        if (it == here->end()) return nullptr;
        here = &*it;
    }
    return here;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view kResult[] = {"result"};
    static constexpr std::string_view kResultValue[] = {"result", "value"};
    const std::span<const std::string_view> paths[] = {{}, kResult, kResultValue};
    const std::span<const std::string_view> path = paths[data[0] % 3];
    const std::size_t stop_after = (data[0] / 3) % 4;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<json> handed;
    const dravik::solana::ElementReader reader = [&](json&& element) {
        check(stop_after == 0 || handed.size() < stop_after);
        handed.push_back(std::move(element));
        return stop_after == 0 || handed.size() < stop_after;
    };
    ReplyDocument document = dravik::solana::read_reply(text, path, path.empty() ? nullptr : reader);
    if (path.empty()) check(handed.empty());

    json expected = json::parse(text, nullptr, false);
    if (document.outcome == ReplyDocument::Outcome::NotJson) check(expected.is_discarded());
    if (document.outcome != ReplyDocument::Outcome::Ok) return 0;
    check(!expected.is_discarded());

    if (expected.is_object()) {
        for (auto it = expected.begin(); it != expected.end();) {
            bool kept = false;
            for (auto key : kEnvelope) kept = kept || it.key() == key;
            it = kept ? std::next(it) : expected.erase(it);
        }
    }
    // The list stays in the document, emptied; what it held went to the reader, in order (after
    // the elements of any earlier list under the same keys).
    if (json* list = at_path(document.value, path); list && !path.empty() && list->is_array())
        check(list->empty());
    if (json* list = at_path(expected, path); list && !path.empty() && list->is_array()) {
        if (stop_after == 0) {
            check(handed.size() >= list->size());
            const std::size_t first = handed.size() - list->size();
            for (std::size_t i = 0; i < list->size(); ++i) check(handed[first + i] == (*list)[i]);
        }
        *list = json::array();
    }
    check(document.value == expected);
    return 0;
}
