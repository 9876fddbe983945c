/*
 * Drives InputOrder through scripted sequences of keys, presses, pointer events and page answers,
 * and checks the step returned for each one. A press that follows keys the page has not confirmed
 * is held and asks about them, and whatever arrives behind it is held too. An answer with enough
 * keys, a give-up or a new document then releases a number of held events. Each case starts with a
 * fresh InputOrder, so press numbers and key totals begin anew.
 */
#include "shell/input_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravik::shell {
namespace {

// One thing that happens, and the step it must give.
struct Event {
    enum What { Key, Press, Pointer, Answer, GiveUp, NewDocument } what;
    // Only presses that ask are numbered: in new_document_between_press_and_release a press passes
    // unnumbered between asks 1 and 2.
    std::uint64_t press = 0;      // Answer, GiveUp
    // A running total for the document, not a count per press, so an answer below the total asked
    // for releases nothing.
    std::uint64_t page_keys = 0;  // Answer
    InputStep step{};
};

constexpr Event key() {
    return {Event::Key};
}
constexpr Event passed(Event::What what) {
    return {what};
}
// For an event that waits behind a held press. It carries no ask, because the press at the front
// has already asked.
Event held(Event::What what) {
    return {what, 0, 0, {.hold = true, .release = 0, .ask = std::nullopt}};
}
// For a press that starts the waiting. After two keys the first such press expects the ask {1, 2}:
// press 1 needs a page total of 2.
Event held_asking(std::uint64_t press, std::uint64_t keys) {
    return {Event::Press, 0, 0, {.hold = true, .release = 0, .ask = KeysAsk{press, keys}}};
}
// The release count includes the press itself and what may follow it. An ask is expected as well
// when the release stops at a later press with keys before it.
Event answer(std::uint64_t press, std::uint64_t page_keys, std::size_t release,
             std::optional<KeysAsk> ask = std::nullopt) {
    return {Event::Answer, press, page_keys, {.hold = false, .release = release, .ask = ask}};
}
Event give_up(std::uint64_t press, std::size_t release, std::optional<KeysAsk> ask = std::nullopt) {
    return {Event::GiveUp, press, 0, {.hold = false, .release = release, .ask = ask}};
}
Event new_document(std::size_t release) {
    return {Event::NewDocument, 0, 0, {.hold = false, .release = release, .ask = std::nullopt}};
}

struct OrderCase {
    std::string name;
    std::vector<Event> events;
    // Stays above zero only in cases that end while a press is still waiting.
    std::size_t held_after = 0;
};

class InputOrderCases : public ::testing::TestWithParam<OrderCase> {};

TEST_P(InputOrderCases, HoldsAndReleasesInTheWindowsOrder) {
    InputOrder order;
    int i = 0;
    for (const auto& e : GetParam().events) {
        InputStep step;
        // A press is fed in the same way whether it should pass, wait or ask; only the expected
        // step tells these apart.
        switch (e.what) {
            case Event::Key:
                step = order.arrive(InputKind::Key);
                break;
            case Event::Press:
                step = order.arrive(InputKind::Press);
                break;
            case Event::Pointer:
                step = order.arrive(InputKind::Pointer);
                break;
            case Event::Answer:
                step = order.answered(e.press, e.page_keys);
                break;
            case Event::GiveUp:
                step = order.gave_up(e.press);
                break;
            case Event::NewDocument:
                step = order.new_document();
                break;
        }
        // These checks do not stop the case, so the index shows the first event that went wrong as
        // well as those it upset.
        EXPECT_EQ(step.hold, e.step.hold) << "event " << i;
        EXPECT_EQ(step.release, e.step.release) << "event " << i;
        EXPECT_EQ(step.ask, e.step.ask) << "event " << i;
        ++i;
    }
    EXPECT_EQ(order.held(), GetParam().held_after);
}

// In a_key_the_page_missed_holds_one_press_only, two keys were sent but the page reports 1. After
// the give-up the count restarts from that 1, so the next key makes the ask 2, not 3. Later the
// page reports 4 where 3 was asked, the late key included, and the following key therefore makes
// the ask 5.
INSTANTIATE_TEST_SUITE_P(
    Orders, InputOrderCases,
    ::testing::Values(
        OrderCase{"press_before_the_first_key", {passed(Event::Press), passed(Event::Pointer), key(), key()}},
        OrderCase{
            "press_after_keys_the_page_took_already",
            {key(), key(), held_asking(1, 2), answer(1, 2, 1), passed(Event::Pointer), passed(Event::Press)}},
        // The keys enable the button while it is held down: press and release reach it after them.
        OrderCase{
            "press_and_release_wait_for_all_the_keys",
            {key(), key(), key(), held_asking(1, 3), held(Event::Pointer), answer(1, 2, 0), answer(1, 3, 2)}},
        OrderCase{"release_outside_the_control_follows_its_motion",
                  {key(), held_asking(1, 1), held(Event::Pointer), held(Event::Pointer), held(Event::Pointer),
                   answer(1, 1, 4)}},
        OrderCase{"double_click_waits_once",
                  {key(), key(), held_asking(1, 2), held(Event::Pointer), held(Event::Press),
                   held(Event::Pointer), held(Event::Pointer), answer(1, 2, 5)}},
        // Keys typed after a held press go after it, and a press after them waits for them.
        OrderCase{"keys_after_a_held_press_stay_behind_it",
                  {key(), key(), held_asking(1, 2), held(Event::Pointer), held(Event::Key), held(Event::Key),
                   held(Event::Press), answer(1, 2, 4, KeysAsk{2, 4}), answer(2, 4, 1)}},
        // The served screen replaced meanwhile: the new document has no keys to wait for.
        OrderCase{"new_document_between_press_and_release",
                  {key(), key(), held_asking(1, 2), new_document(1), passed(Event::Pointer),
                   passed(Event::Press), key(), held_asking(2, 1)},
                  1},
        // A word about an earlier press holds nothing for a later one.
        OrderCase{"stale_answer_changes_nothing",
                  {key(), held_asking(1, 1), give_up(1, 1), key(), held_asking(2, 1), answer(1, 9, 0),
                   answer(3, 9, 0), answer(2, 1, 1)}},
        // A key the page never saw is not waited for again; seen late after all, it counts again.
        OrderCase{"a_key_the_page_missed_holds_one_press_only",
                  {key(), key(), held_asking(1, 2), answer(1, 1, 0), give_up(1, 1), key(), held_asking(2, 2),
                   answer(2, 2, 1), key(), held_asking(3, 3), answer(3, 4, 1), key(), held_asking(4, 5)},
                  1},
        OrderCase{"giving_up_lets_the_rest_go_in_order",
                  {key(), held_asking(1, 1), held(Event::Pointer), held(Event::Key), held(Event::Press),
                   give_up(1, 3, KeysAsk{2, 1}), answer(2, 1, 1)}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dravik::shell
