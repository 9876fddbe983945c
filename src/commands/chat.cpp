// The chat session commands, the code sample, the system message, running one tool for the
// pages and the confirmation command.

#include "commands/chat.h"

#include "signer/service.h"
#include "state/app_state.h"
#include "util/files.h"

namespace dravik::commands {
namespace {

constexpr std::size_t kSelectedTextBytes = 120;

std::string_view cut_on_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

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
            text += std::string(cut_on_boundary(selected, kSelectedTextBytes)) + "...";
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

ai::ToolResult chat_invoke_tool(ai::ToolCall tool_call, AppState& state) {
    return run_tool(tool_call, state);
}

runtime::Guard<ai::ChatSessionManager, std::unique_lock<std::mutex>> lock_sessions(AppState& state) {
    auto store = state.chat_manager->lock();
    store->select_owner(ai::ChatSessionManager::owner_folder(state.signer_service->current_user_id()));
    return store;
}

Status<DravikError> check_session_id(const std::string& session_id) {
    if (session_id.size() <= ai::kMaxSessionIdBytes) return ok();
    return fail(DravikError::validation("Session id is " + std::to_string(session_id.size()) +
                                        " bytes long; at most " + std::to_string(ai::kMaxSessionIdBytes) +
                                        " bytes can be stored"));
}

Result<std::nullptr_t, DravikError> chat_send_tool_confirmation(std::string tool_call_id, bool confirmed,
                                                                AppState& state) {
    auto confirmations = state.tool_confirmations->lock();
    std::optional<runtime::OneShotSender<bool>> sender;
    if (confirmations->take(tool_call_id, sender) == ai::ToolConfirmationManager::Taken::None)
        return fail(DravikError::not_found("Tool confirmation " + tool_call_id + " not found"));
    // A wait that already ended, or a waiter that is gone, loses the answer; that is no error.
    if (sender) sender->send(confirmed);
    return nullptr;
}

void cancel_pending_confirmations(AppState& state) {
    state.tool_confirmations->lock()->clear();
}

ai::ChatSession chat_create_session(AppState& state) {
    return lock_sessions(state)->create_session();
}

std::vector<ai::ChatSessionListItem> chat_list_sessions(AppState& state) {
    return lock_sessions(state)->list_sessions();
}

Result<ai::ChatSession, DravikError> chat_get_session(std::string session_id, AppState& state) {
    auto session = lock_sessions(state)->get_session(session_id);
    if (!session) return fail(session_not_found(session_id));
    return std::move(*session);
}

Result<std::nullptr_t, DravikError> chat_delete_session(std::string session_id, AppState& state) {
    if (!lock_sessions(state)->delete_session(session_id)) return fail(session_not_found(session_id));
    return nullptr;
}

Result<std::nullptr_t, DravikError> chat_rename_session(std::string session_id, std::string title,
                                                        AppState& state) {
    if (!lock_sessions(state)->rename_session(session_id, std::move(title)))
        return fail(session_not_found(session_id));
    return nullptr;
}

std::string chat_generate_code(std::string description, std::string language) {
    if (language == "rust")
        return "// Generated Rust: " + description + "\npub fn example() { println!(\"Hello Verarar!\"); }";
    return "// Generated TypeScript: " + description +
           "\nexport function example(): void { console.log(\"Hello Verarar!\"); }";
}

}  // namespace dravik::commands
