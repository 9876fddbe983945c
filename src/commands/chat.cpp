// The chat session commands, the code sample, the system message, running one tool for the
// pages and the confirmation command.

#include "commands/chat.h"

#include "config/config.h"
#include "ipc/command.h"
#include "signer/service.h"
#include "state/app_state.h"
#include "util/files.h"
#include "util/utf8.h"

namespace dravik::commands {
namespace {

constexpr std::size_t kSelectedTextBytes = 120;

DravikError session_not_found(const std::string& id) {
    return DravikError::not_found("Session " + id + " not found");
}

}  // namespace

ai::ChatMessage build_system_message(const AppContextSnapshot& snapshot) {
    std::string text = "You are Quorvel Verarar. Route: " + snapshot.current_route +
                       ", Cluster: " + snapshot.cluster + ", Wallet: ";
    if (snapshot.wallet_pubkey) {
        text += "Some(";
        text += quote_text(*snapshot.wallet_pubkey);
        text += ")";
    } else {
        text += "None";
    }
    text += ", Signer: " + snapshot.signer_status + ", Agents: " + std::to_string(snapshot.agent_count) +
            ", Sidecars: [";
    for (std::size_t i = 0; i < snapshot.sidecar_ids.size(); ++i) {
        if (i > 0) text += ", ";
        text += quote_text(snapshot.sidecar_ids[i]);
    }
    text += "], Pending Payments/Receipts: " + std::to_string(snapshot.pending_payments) + "/" +
            std::to_string(snapshot.pending_receipts);
    if (!snapshot.open_files.empty()) {
        text += ". Open files: ";
        for (std::size_t i = 0; i < snapshot.open_files.size(); ++i) {
            const auto& file = snapshot.open_files[i];
            if (i > 0) text += ", ";
            text += file.path + " (" + std::to_string(file.line_count) + " lines, " + file.language + ")";
        }
    }
    if (snapshot.selected_text) {
        text += ". Selected text: ";
        const std::string& selected = *snapshot.selected_text;
        if (selected.size() <= kSelectedTextBytes)
            text += selected;
        else
            text += std::string(utf8_prefix(selected, kSelectedTextBytes)) + "...";
    }
    if (!snapshot.build_errors.empty()) {
        std::size_t critical = 0;
        for (const auto& error : snapshot.build_errors)
            if (error.severity == "error") ++critical;
        text += ". Build errors: " + std::to_string(snapshot.build_errors.size()) + " total (" +
                std::to_string(critical) + " critical)";
    }
    return ai::ChatMessage{"system", std::move(text), std::nullopt, std::nullopt};
}

Result<ai::ToolResult, DravikError> chat_invoke_tool(ai::ToolCall tool_call, AppState& state) {
    // Checked before and after the run, not held across it (see the exchange's): the answer of
    // a run the account's lock overtook is dropped.
    const auto account = open_chat_account(state);
    const auto in_session = [&] { return account && account->sessions->hold(account->session).has_value(); };
    if (!in_session()) return fail(no_open_account());
    ai::ToolResult result = run_tool(tool_call, state);
    if (!in_session()) return fail(no_open_account());
    return result;
}

std::optional<std::string> open_chat_owner(AppState& state) {
    // Read before the store's lock is taken, as every other reader of the two does; a switch
    // seen half-way makes them differ, which opens nothing. An account is open only while the
    // signer is unlocked for it: locked, it is as closed as after a logout.
    const auto unlocked = state.signer_service->unlocked_user_id();
    std::optional<std::string> active;
    bool any_account = false;
    {
        auto manager = state.config_manager->read();
        active = manager->config().active_user_id;
        any_account = !manager->config().users.empty();
    }
    if (unlocked && active == unlocked) return ai::ChatSessionManager::owner_folder(unlocked);
    if (!any_account && !active && !state.signer_service->current_user_id())
        return ai::ChatSessionManager::owner_folder(std::nullopt);
    return std::nullopt;
}

std::optional<ChatAccount> open_chat_account(AppState& state) {
    // The number first: a lock after it shows as a later number, one before it as no owner.
    auto sessions = state.signer_service->sessions();
    const std::uint64_t session = sessions->current();
    auto owner = open_chat_owner(state);
    if (!owner) return std::nullopt;
    return ChatAccount{std::move(*owner), std::move(sessions), session};
}

runtime::Guard<ai::ChatSessionManager, std::unique_lock<std::mutex>> lock_sessions(AppState& state,
                                                                                   const std::string& owner) {
    auto store = state.chat_manager->lock();
    store->select_owner(owner);
    return store;
}

DravikError no_open_account() {
    return DravikError::validation("No account is open: sign in to use the chats");
}

Status<DravikError> check_session_id(AppState& state, const std::string& session_id) {
    if (auto storable = state.chat_manager->lock()->check_session_id(session_id); storable.is_error())
        return fail(DravikError::validation(storable.release_error()));
    return ok();
}

Result<std::nullptr_t, DravikError> chat_send_tool_confirmation(std::string message_id,
                                                                std::string tool_call_id, bool confirmed,
                                                                AppState& state) {
    auto confirmations = state.tool_confirmations->lock();
    std::optional<runtime::OneShotSender<bool>> sender;
    // The exchange's lock withdraws its calls; a waiter that still took a yes checks its session
    // before it runs anything.
    if (confirmations->take({std::move(message_id), tool_call_id}, sender) ==
        ai::ToolConfirmationManager::Taken::None)
        return fail(DravikError::not_found("Tool confirmation " + tool_call_id + " not found"));
    // A wait that already ended, or a waiter that is gone, loses the answer; that is no error.
    if (sender) sender->send(confirmed);
    return nullptr;
}

void cancel_pending_confirmations(AppState& state) {
    state.tool_confirmations->lock()->close();
}

// With no account open there are no sessions to list, read, rename or delete.
void chat_create_session(AppState& state, ipc::Answer<ai::ChatSession> answer) {
    const auto owner = open_chat_owner(state);
    if (!owner) {
        answer(Result<ai::ChatSession, DravikError>(fail(no_open_account())));
        return;
    }
    auto store = lock_sessions(state, *owner);
    store->when_written([answer, session = store->create_session()] { answer(session); });
}

std::vector<ai::ChatSessionListItem> chat_list_sessions(AppState& state) {
    const auto owner = open_chat_owner(state);
    if (!owner) return {};
    return lock_sessions(state, *owner)->list_sessions();
}

Result<ai::ChatSession, DravikError> chat_get_session(std::string session_id, AppState& state) {
    const auto owner = open_chat_owner(state);
    // Only the pointers are copied under the lock; the messages after it is released.
    auto session = owner ? lock_sessions(state, *owner)->snapshot(session_id) : std::nullopt;
    if (!session) return fail(session_not_found(session_id));
    return session->to_session();
}

namespace {

// The answer of a change, once the change (when there was one) is on disk.
void answer_when_written(ai::ChatSessionManager& store, bool found, const std::string& session_id,
                         const ipc::Answer<std::nullptr_t>& answer) {
    store.when_written([answer, found, session_id] {
        if (found)
            answer(nullptr);
        else
            answer(Result<std::nullptr_t, DravikError>(fail(session_not_found(session_id))));
    });
}

}  // namespace

void chat_delete_session(std::string session_id, AppState& state, ipc::Answer<std::nullptr_t> answer) {
    const auto owner = open_chat_owner(state);
    if (!owner) {
        answer(Result<std::nullptr_t, DravikError>(fail(session_not_found(session_id))));
        return;
    }
    auto store = lock_sessions(state, *owner);
    // Even when not found: the answer follows the removal of a file of that name.
    const bool found = store->delete_session(session_id);
    answer_when_written(*store, found, session_id, answer);
}

void chat_rename_session(std::string session_id, std::string title, AppState& state,
                         ipc::Answer<std::nullptr_t> answer) {
    const auto owner = open_chat_owner(state);
    if (!owner) {
        answer(Result<std::nullptr_t, DravikError>(fail(session_not_found(session_id))));
        return;
    }
    auto store = lock_sessions(state, *owner);
    const bool found = store->rename_session(session_id, std::move(title));
    answer_when_written(*store, found, session_id, answer);
}

std::string chat_generate_code(std::string description, std::string language) {
    if (language == "rust")
        return "// Generated Rust: " + description + "\npub fn example() { println!(\"Hello Verarar!\"); }";
    return "// Generated TypeScript: " + description +
           "\nexport function example(): void { console.log(\"Hello Verarar!\"); }";
}

}  // namespace dravik::commands
