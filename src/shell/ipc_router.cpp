#include "shell/ipc_router.h"

#include <sodium.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ipc/dispatcher.h"
#include "shell/asset_server.h"
#include "util/files.h"
#include "util/log.h"
#include "util/secret_json.h"
#include "util/utf8.h"

namespace dravik::shell {
namespace {

// Looked up once: the registry lookup takes a lock, and the bridge logs on every call.
constinit log::Target logger{"quorvel_dravik_lib::shell"};

bool same_token(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A refused caller chooses these texts: cut short and escaped, they cannot forge log lines.
constexpr std::size_t kLoggedTextBytes = 100;

// Memory that held a message's text is wiped before it is given back. The parser keeps every
// string it reads in a buffer of its own that grows and is dropped: parsed with this allocator,
// no copy of a passphrase stays behind in it.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        sodium_memzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using MessageJson = nlohmann::basic_json<std::map, std::vector, WipedString>;

// The strings of a message's values go on every way out, the refusals' included: a passphrase
// the page sent must not stay behind in freed memory. A short string's characters live inside the
// string object, which the value frees without wiping. What the dispatcher takes it wipes itself.
template <typename Json>
class WipeOnReturn {
public:
    explicit WipeOnReturn(Json& value) : m_value(value) {}
    ~WipeOnReturn() {
        std::vector<Json*> pending{&m_value};
        while (!pending.empty()) {
            Json* current = pending.back();
            pending.pop_back();
            if (current->is_string()) {
                auto& text = current->template get_ref<typename Json::string_t&>();
                if (!text.empty()) sodium_memzero(text.data(), text.size());
                text.clear();
            } else if (current->is_structured()) {
                for (auto& item : *current) pending.push_back(&item);
            }
        }
    }
    WipeOnReturn(const WipeOnReturn&) = delete;
    WipeOnReturn& operator=(const WipeOnReturn&) = delete;

private:
    Json& m_value;
};

// The arguments as the dispatcher takes them. Walks with a stack of its own: the message may be
// nested deeper than the main thread's stack allows.
nlohmann::json plain_value(const MessageJson& root) {
    nlohmann::json out;
    std::vector<std::pair<const MessageJson*, nlohmann::json*>> pending{{&root, &out}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        switch (from->type()) {
            case MessageJson::value_t::object:
                *to = nlohmann::json::object();
                for (auto it = from->begin(); it != from->end(); ++it) {
                    // A map's nodes stay where they are as others are added.
                    nlohmann::json& slot = (*to)[std::string(it.key().data(), it.key().size())];
                    pending.emplace_back(&it.value(), &slot);
                }
                break;
            case MessageJson::value_t::array: {
                *to = nlohmann::json::array();
                auto& items = to->get_ref<nlohmann::json::array_t&>();
                items.resize(from->size());  // sized once, so the slots stay where they are
                for (std::size_t i = 0; i < from->size(); ++i) pending.emplace_back(&(*from)[i], &items[i]);
                break;
            }
            case MessageJson::value_t::string: {
                const auto& text = from->get_ref<const WipedString&>();
                *to = std::string(text.data(), text.size());
                break;
            }
            case MessageJson::value_t::boolean:
                *to = from->get<bool>();
                break;
            case MessageJson::value_t::number_integer:
                *to = from->get<std::int64_t>();
                break;
            case MessageJson::value_t::number_unsigned:
                *to = from->get<std::uint64_t>();
                break;
            case MessageJson::value_t::number_float:
                *to = from->get<double>();
                break;
            default:
                *to = nullptr;
                break;
        }
    }
    return out;
}

std::string loggable(std::string_view text) {
    if (text.size() > kLoggedTextBytes) return quote_text(utf8_prefix(text, kLoggedTextBytes)) + "...";
    return quote_text(text);
}

}  // namespace

bool is_app_document(std::string_view uri) {
    std::string_view origin = kAppOrigin;
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

bool IpcRouter::add_plugin_command(std::string key, PluginHandler handler) {
    if (m_plugins.find(key) != m_plugins.end()) {
        logger()->error("refused a second plugin command {}", key);
        return false;
    }
    m_plugins.emplace(std::move(key), std::move(handler));
    return true;
}

bool IpcRouter::has_plugin_command(std::string_view key) const {
    return m_plugins.find(key) != m_plugins.end();
}

void IpcRouter::handle_received(std::span<char> message, const MessageSource& source,
                                ipc::Resolver respond) const {
    handle(std::string_view(message.data(), message.size()), source, std::move(respond));
    if (!message.empty()) sodium_memzero(message.data(), message.size());
}

void IpcRouter::handle(std::string_view message, const MessageSource& source, ipc::Resolver respond) const {
    auto parsed = MessageJson::parse(message, nullptr, false);
    const WipeOnReturn wipe_parsed(parsed);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("c") || !parsed["c"].is_string()) {
        respond(ipc::Reply::failure_text("invalid IPC message"));
        return;
    }
    const auto& name = parsed["c"].get_ref<const WipedString&>();
    std::string command(name.data(), name.size());

    // Only the bridge of a document of the app's own scheme may call: a frame of another origin
    // that reaches the message handler itself has no token.
    auto token = parsed.find("t");
    bool from_bridge = token != parsed.end() && token->is_string() &&
                       same_token(std::string_view(token->get_ref<const WipedString&>()), m_token);
    if (!from_bridge || !is_app_document(source.document_uri)) {
        logger()->warn("refused IPC call {} from {}", loggable(command), loggable(source.document_uri));
        respond(ipc::Reply::failure_text(acl::not_allowed_text(command)));
        return;
    }

    nlohmann::json args = nlohmann::json::object();
    const WipeOnReturn wipe_args(args);
    if (auto a = parsed.find("a"); a != parsed.end() && !a->is_null()) args = plain_value(*a);
    if (!args.is_object()) {
        respond(ipc::Reply::failure_text("invalid args for command `" + command + "`: expected an object"));
        return;
    }
    logger()->debug("invoke {}", command);

    if (acl::is_plugin_command(command)) {
        acl::Caller caller{true, source.window, source.webview};
        if (auto allowed = m_authority.check(command, caller); allowed.is_error()) {
            respond(ipc::Reply::failure_text(allowed.error()));
            return;
        }
        auto it = m_plugins.find(command);
        if (it == m_plugins.end()) {
            respond(ipc::Reply::failure_text(ipc::not_found_text(command)));
            return;
        }
        // An exception must not unwind through the main loop's C frames.
        ipc::run_guarded(command, std::move(respond),
                         [&](ipc::Resolver once) { it->second(args, std::move(once)); });
        return;
    }

    if (!m_invoke) {
        respond(ipc::Reply::failure_text(ipc::not_found_text(command)));
        return;
    }
    // The dispatcher keeps the call when it handles it; a refused call still holds the resolver
    // (and the name), so nothing per call is copied to keep them for that case.
    ipc::Call call{std::move(command), std::move(args), std::move(respond)};
    if (!m_invoke(std::move(call))) call.resolve(ipc::Reply::failure_text(ipc::not_found_text(call.command)));
    // A call the dispatcher refused, or answered without running, is still here with its arguments.
    wipe_strings(call.args);
}

}  // namespace dravik::shell
