#include "ai/chat_sessions.h"

#include <cstdlib>

#include "util/files.h"
#include "util/utf8.h"

namespace dravik::ai {

ChatSessionManager ChatSessionManager::create() {
    // Built from HOME as it is; an empty HOME counts as unset like everywhere else.
    return create_in(home_dir() / ".config/quorvel-dravik/chat_sessions");
}

ChatSessionManager ChatSessionManager::create_in(std::filesystem::path sessions_dir) {
    ChatSessionManager manager;
    manager.m_sessions_dir = std::move(sessions_dir);
    (void)ensure_dir(manager.m_sessions_dir, k_private_dir_mode);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(manager.m_sessions_dir, ec)) {
        if (entry.path().extension() != ".json") continue;
        auto text = read_file(entry.path());
        if (text.is_error()) continue;
        auto value = json::parse_text(text.value());
        if (value.is_error()) continue;
        auto session = json::read<ChatSession>(value.value());
        if (session.is_error()) continue;
        auto id = session.value().id;
        manager.m_sessions.insert_or_assign(std::move(id), session.release_value());
    }
    return manager;
}

}  // namespace dravik::ai
