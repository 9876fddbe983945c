#pragma once
// Reads a JSON-RPC reply's text into a document that costs a few times the text at most: members
// of the envelope that no command uses are skipped unread, the elements of one chosen list can be
// handed over one at a time (and dropped once read), and a reply whose document would outgrow its
// budget is refused instead of being built. What the document holds can also be taken from a
// lease of the budget shared by every reply being read, and given back as elements are dropped.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "http/budget.h"

namespace dravik::solana {

// Deeper nesting than any method's reply is refused: code that walks a document recursively
// (printing it, copying it) must not run out of stack on one.
inline constexpr std::size_t kMaxReplyDepth = 512;

struct ReplyDocument {
    // OverBudget: the lease could not take what the document would hold.
    enum class Outcome { Ok, NotJson, TooComplex, OverBudget };
    Outcome outcome = Outcome::Ok;
    // The reply without the skipped members and without the handed-over elements.
    nlohmann::json value;
};

// Takes one element of the chosen list; false stops the handing over (the rest is skipped).
using ElementReader = std::function<bool(nlohmann::json&& element)>;

// list_path names the keys from the reply's top level to the list whose elements go to
// on_element ({"result"}, {"result", "value"}); an empty path hands nothing over. With a lease,
// the document's cost is taken from it as the document grows; what the returned document holds
// stays taken.
ReplyDocument read_reply(std::string_view text, std::span<const std::string_view> list_path = {},
                         const ElementReader& on_element = nullptr,
                         http::MemoryBudget::Lease* lease = nullptr);

}  // namespace dravik::solana
