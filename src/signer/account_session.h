#pragma once
// The open account's session, numbered: it ends when the keystore locks (by hand, by the auto-lock,
// at a logout or a switch), and work begun in it (a chat exchange) must end with it. Such work
// keeps the number it began with and holds the session open while it acts, so that a lock either
// comes first, and the step does not happen, or waits for the step to end: a check and its act
// have no lock between them. A lock may be taken under the settings' write lock: a step held
// must not wait for the settings.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "runtime/guarded.h"

namespace dravik::signer {

class AccountSessions : public std::enable_shared_from_this<AccountSessions> {
public:
    using Hold = runtime::Guard<const std::uint64_t, std::shared_lock<std::shared_mutex>>;

    // Ends the session's watch when dropped; an ending already under way may still call it once.
    class Watch {
    public:
        Watch() = default;
        Watch(std::weak_ptr<AccountSessions> sessions, std::uint64_t id)
            : m_sessions(std::move(sessions)), m_id(id) {}
        Watch(Watch&& other) noexcept : m_sessions(std::move(other.m_sessions)), m_id(other.m_id) {
            other.m_id = 0;
        }
        Watch& operator=(Watch&&) = delete;
        Watch(const Watch&) = delete;
        ~Watch() {
            if (auto sessions = m_sessions.lock(); sessions && m_id) sessions->m_watchers.lock()->erase(m_id);
        }

    private:
        std::weak_ptr<AccountSessions> m_sessions;
        std::uint64_t m_id = 0;
    };

    // The number of the session now; read it before asking who is open, so that a lock in
    // between shows as a later number.
    std::uint64_t current() const { return *m_number.read(); }

    // The session held open until the hold is dropped; none once it has ended. Keep a hold short
    // (one tool's run, one store): a lock waits for it.
    std::optional<Hold> hold(std::uint64_t session) const {
        auto held = m_number.read();
        if (*held != session) return std::nullopt;
        return std::optional<Hold>(std::move(held));
    }

    // `ended` runs as part of the session's end, on the thread that ends it, before any later
    // step sees the session over (so what it withdraws is gone by then); at once when the session
    // has already ended. It must not call this object.
    Watch watch(std::uint64_t session, std::function<void()> ended) {
        std::uint64_t id = 0;
        {
            auto number = m_number.read();
            if (*number == session) {
                auto watchers = m_watchers.lock();
                id = ++m_last_watch;
                watchers->emplace(id, std::move(ended));
            }
        }
        if (!id) {
            ended();
            return {};
        }
        return Watch(weak_from_this(), id);
    }

    // Ends the session: waits for every hold, then makes the change (the keystore's lock), moves
    // on to the next number and tells the watchers, as one step.
    template <typename Closing>
    void end(Closing&& closing) {
        auto number = m_number.write();
        closing();
        ++*number;
        std::vector<std::function<void()>> ended;
        {
            auto watchers = m_watchers.lock();
            for (auto& [id, call] : *watchers) ended.push_back(std::move(call));
            watchers->clear();
        }
        for (auto& call : ended) call();
    }

private:
    // m_number, then m_watchers; what a watcher takes comes after both.
    runtime::RwGuarded<std::uint64_t> m_number{1};
    runtime::Guarded<std::map<std::uint64_t, std::function<void()>>> m_watchers;
    std::uint64_t m_last_watch = 0;  // under m_watchers
};

}  // namespace dravik::signer
