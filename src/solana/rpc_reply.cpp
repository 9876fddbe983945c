#include "solana/rpc_reply.h"

#include <array>
#include <string>
#include <vector>

namespace dravik::solana {

namespace {

using json = nlohmann::json;

// What the document may cost, in bytes, per byte of reply text, plus a floor for short replies.
// A document node costs tens of bytes whatever its text ("{}" is two), so a reply made of tiny
// values would otherwise cost tens of times its size.
constexpr std::size_t kBudgetPerByte = 4;
constexpr std::size_t kBudgetFloor = 1024 * 1024;

// Rough costs of the document's parts, in bytes, on a 64-bit libstdc++.
constexpr std::size_t kValueCost = 32;   // a value in a list, with the list's spare room
constexpr std::size_t kMemberCost = 96;  // a map node with its key and value
constexpr std::size_t kContainerCost = 64;
constexpr std::size_t kStringCost = 32;

constexpr std::array<std::string_view, 4> kEnvelopeKeys = {"jsonrpc", "id", "result", "error"};

class Builder : public nlohmann::json_sax<json> {
public:
    Builder(std::size_t budget, std::span<const std::string_view> list_path, const ElementReader& on_element,
            http::MemoryBudget::Lease* lease)
        : m_budget(budget), m_list_path(list_path), m_on_element(on_element), m_lease(lease) {}

    bool null() override { return scalar(nullptr, 0); }
    bool boolean(bool value) override { return scalar(value, 0); }
    bool number_integer(number_integer_t value) override { return scalar(value, 0); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value, 0); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value, 0); }
    bool string(string_t& value) override {
        // The value keeps the lexer's buffer, spare room and all.
        const std::size_t cost = value.capacity() + kStringCost;
        return scalar(std::move(value), cost);
    }
    bool binary(binary_t&) override { return false; }  // not in JSON text

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (m_skipping) return true;
        // Only the envelope's own members are read; the rest of the top level is skipped.
        if (m_stack.size() == 1) {
            bool wanted = false;
            for (auto known : kEnvelopeKeys) wanted = wanted || name == known;
            if (!wanted) {
                m_skipping = true;
                m_skip_depth = 0;
                return true;
            }
        }
        if (!charge(kMemberCost + name.size())) return false;
        m_key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        m_outcome = ReplyDocument::Outcome::NotJson;
        return false;
    }

    ReplyDocument result(bool parsed) {
        ReplyDocument document;
        if (!parsed && m_outcome == ReplyDocument::Outcome::Ok) m_outcome = ReplyDocument::Outcome::NotJson;
        document.outcome = m_outcome;
        if (document.outcome == ReplyDocument::Outcome::Ok) {
            document.value = std::move(m_root);
        } else {
            // A refused document is dropped here, and its share with it.
            m_stack.clear();
            m_root = json();
            uncharge_to(0);
        }
        return document;
    }

private:
    struct Frame {
        json* container;
        bool on_path;  // the container sits at the start of the list's path
        bool is_list;  // the container is the list whose elements are handed over
    };

    // m_used is what the document holds now; the lease holds as much of it.
    bool charge(std::size_t cost) {
        if (cost > m_budget - m_used) {
            m_outcome = ReplyDocument::Outcome::TooComplex;
            return false;
        }
        if (m_lease != nullptr && !m_lease->grow(cost)) {
            m_outcome = ReplyDocument::Outcome::OverBudget;
            return false;
        }
        m_used += cost;
        return true;
    }

    // What a dropped element cost goes back, to this document's budget and to the lease.
    void uncharge_to(std::size_t used) {
        if (m_lease != nullptr) m_lease->shrink(m_used - used);
        m_used = used;
    }

    // Skipped values are only counted through, never stored.
    bool skip_value(bool opens, bool closes) {
        if (opens) ++m_skip_depth;
        if (closes) --m_skip_depth;
        if (m_skip_depth == 0) m_skipping = false;
        return true;
    }

    json* add(json&& value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_stack.back().container;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool in_list() const { return !m_stack.empty() && m_stack.back().is_list; }

    template <typename V>
    bool scalar(V&& value, std::size_t cost) {
        if (m_skipping) return skip_value(false, false);
        if (in_list()) {
            if (m_handing_over) {
                m_handing_over = m_on_element(json(std::forward<V>(value)));
            }
            return true;
        }
        if (!charge(cost + kValueCost)) return false;
        add(json(std::forward<V>(value)));
        return true;
    }

    bool open(json&& empty) {
        if (m_skipping) return skip_value(true, false);
        if (m_stack.size() >= kMaxReplyDepth) {
            m_outcome = ReplyDocument::Outcome::TooComplex;
            return false;
        }
        if (in_list() && !m_handing_over) {
            // The reader stopped: the remaining elements are skipped whole.
            m_skipping = true;
            m_skip_depth = 0;
            return skip_value(true, false);
        }
        if (in_list()) m_element_start = m_used;
        if (!charge(kContainerCost + kValueCost)) return false;
        const bool is_array = empty.is_array();
        json* container = add(std::move(empty));
        bool on_path = m_stack.empty();
        if (!m_stack.empty()) {
            const Frame& parent = m_stack.back();
            const std::size_t depth = m_stack.size() - 1;
            on_path = parent.on_path && parent.container->is_object() && depth < m_list_path.size() &&
                      m_key == m_list_path[depth];
        }
        const bool is_list = on_path && is_array && m_on_element && !m_list_path.empty() &&
                             m_stack.size() == m_list_path.size();
        m_stack.push_back({container, on_path, is_list});
        return true;
    }

    bool close() {
        if (m_skipping) return skip_value(false, true);
        m_stack.pop_back();
        if (in_list()) {
            // An element of the list is whole: hand it over and drop it.
            json& list = *m_stack.back().container;
            json element = std::move(list.back());
            list.erase(list.size() - 1);
            m_handing_over = m_on_element(std::move(element));
            element = json();
            uncharge_to(m_element_start);
        }
        return true;
    }

    std::size_t m_budget;
    std::size_t m_used = 0;
    std::span<const std::string_view> m_list_path;
    const ElementReader& m_on_element;
    http::MemoryBudget::Lease* m_lease;
    json m_root;
    std::vector<Frame> m_stack;
    std::string m_key;
    bool m_skipping = false;
    std::size_t m_skip_depth = 0;
    bool m_handing_over = true;
    std::size_t m_element_start = 0;
    ReplyDocument::Outcome m_outcome = ReplyDocument::Outcome::Ok;
};

}  // namespace

ReplyDocument read_reply(std::string_view text, std::span<const std::string_view> list_path,
                         const ElementReader& on_element, http::MemoryBudget::Lease* lease) {
    const std::size_t budget = kBudgetFloor + kBudgetPerByte * text.size();
    Builder builder(budget, list_path, on_element, lease);
    const bool parsed = json::sax_parse(text, &builder);
    return builder.result(parsed);
}

}  // namespace dravik::solana
