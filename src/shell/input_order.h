#pragma once
// The order of the user's keys and pointer input on their way to the page. WebKit gives the page
// a key only once the page is done with the one before, while a mouse press goes on its own: on
// a busy page a press would overtake keys typed before it, and the rest of the typing would land
// wherever the press put the focus. So a press made while keys are still on their way is held,
// with every pointer event and key after it, until the page says it has taken those keys; then
// they go on in their order, as the window gave them. The page answers for one press at a time.
//
// Plain values only: the web view's handlers (web_view.cpp) keep the events themselves and do
// what each step says.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace dravik::shell {

enum class InputKind {
    Key,      // a key press or release
    Press,    // a mouse button pressed (any button)
    Pointer,  // any other pointer event: motion, release, scroll, crossing, a double press
};

// The page is to answer once it has taken `keys` keys (in its own count), naming `press`.
struct KeysAsk {
    std::uint64_t press = 0;
    std::uint64_t keys = 0;
    bool operator==(const KeysAsk&) const = default;
};

struct InputStep {
    // The arriving event waits behind the held ones (the caller keeps it, in order).
    bool hold = false;
    // How many held events, oldest first, go to the page now.
    std::size_t release = 0;
    // A press now waits: the page is to be asked (and the wait bounded).
    std::optional<KeysAsk> ask;
    bool operator==(const InputStep&) const = default;
};

class InputOrder {
public:
    // An event from the window.
    InputStep arrive(InputKind kind);
    // The page's answer for `press`: it has taken `page_keys` keys. An answer for any other
    // press than the one waiting is stale and changes nothing.
    InputStep answered(std::uint64_t press, std::uint64_t page_keys);
    // No answer came in time for `press` (or the page could not give one): it goes on anyway,
    // and the keys it waited for are counted as taken.
    InputStep gave_up(std::uint64_t press);
    // A new document took the view: it has no keys of the old one to wait for.
    InputStep new_document();

    std::size_t held() const { return m_held.size(); }
    std::optional<std::uint64_t> waiting() const;

private:
    InputStep drain();
    std::deque<InputKind> m_held;
    // Keys given to this document, in this count.
    std::uint64_t m_sent = 0;
    // Of those, the ones the page has said it took.
    std::uint64_t m_taken = 0;
    // Keys this count holds that the page will never see (given up on): its count is ours less this.
    std::uint64_t m_missed = 0;
    std::uint64_t m_last_press = 0;
    // The press at the head of m_held, when it waits; its keys in this count.
    std::optional<std::uint64_t> m_waiting;
    std::uint64_t m_waiting_keys = 0;
};

}  // namespace dravik::shell
