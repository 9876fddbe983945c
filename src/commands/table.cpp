// The one table of the application's commands: name, how it runs, its argument keys, handler,
// and whether its success reply is the data bare or wrapped in the envelope.
// A command that is not in this table answers "Command {} not found".
// Below it, the events: each payload record, declared beside the code that emits it.

#include "commands/table.h"

#include "commands/agent.h"
#include "commands/agent_pipeline.h"
#include "commands/chat.h"
#include "commands/config.h"
#include "commands/devnet.h"
#include "commands/export.h"
#include "commands/sidecar.h"
#include "commands/signer.h"
#include "commands/subagent.h"
#include "commands/user.h"
#include "commands/wallet.h"
#include "commands/x402.h"
#include "ipc/download_event.h"

namespace dravik::commands {

const std::vector<ipc::CommandRow>& command_table() {
    using namespace dravik::ipc;
    static const std::vector<CommandRow> table = {
        // configuration. get_config only reads the settings fixed at start-up (no lock, no file):
        // run inside the call, it spares the pages' most frequent read two thread hops.
        call<&get_config>("get_config"),
        task<&update_config>("update_config", {"req"}),
        task<&switch_cluster>("switch_cluster", {"cluster"}),

        // signer
        task<&signer_init, ReplyKind::Envelope>("signer_init", {"input"}),
        task<&signer_unlock, ReplyKind::Envelope>("signer_unlock", {"input"}),
        task<&signer_lock, ReplyKind::Envelope>("signer_lock"),
        task<&signer_status, ReplyKind::Envelope>("signer_status"),
        task<&signer_get_pubkey, ReplyKind::Envelope>("signer_get_pubkey"),
        task<&signer_generate_seed, ReplyKind::Envelope>("signer_generate_seed", {"input"}),
        task<&signer_restore_from_seed, ReplyKind::Envelope>("signer_restore_from_seed", {"input"}),
        task<&signer_sign_message, ReplyKind::Envelope>("signer_sign_message", {"input"}),
        task<&signer_sign_transaction, ReplyKind::Envelope>("signer_sign_transaction", {"input"}),
        task<&signer_set_auto_lock, ReplyKind::Envelope>("signer_set_auto_lock", {"input"}),

        // user
        task<&user_create, ReplyKind::Envelope>("user_create", {"input"}),
        task<&user_switch, ReplyKind::Envelope>("user_switch", {"input"}),
        task<&user_delete, ReplyKind::Envelope>("user_delete", {"request"}),
        task<&user_list, ReplyKind::Envelope>("user_list"),
        task<&user_current, ReplyKind::Envelope>("user_current"),
        task<&user_logout, ReplyKind::Envelope>("user_logout"),
        task<&user_add_wallet>("user_add_wallet"),

        // wallet, export, devnet
        task<&create_wallet, ReplyKind::Envelope>("create_wallet", {"request"}),
        task<&import_wallet, ReplyKind::Envelope>("import_wallet", {"request"}),
        task<&list_wallets, ReplyKind::Envelope>("list_wallets"),
        task<&switch_wallet, ReplyKind::Envelope>("switch_wallet", {"request"}),
        task<&wallet_load, ReplyKind::Envelope>("wallet_load", {"request"}),
        task<&wallet_balance, ReplyKind::Envelope>("wallet_balance", {"request"}),
        task<&wallet_pubkey, ReplyKind::Envelope>("wallet_pubkey"),
        task<&wallet_status, ReplyKind::Envelope>("wallet_status"),
        task<&export_wallet_key, ReplyKind::Envelope>("export_wallet_key", {"req"}),
        task<&devnet_auto_airdrop, ReplyKind::Envelope>("devnet_auto_airdrop", {"walletId", "minBalanceSol"}),

        // agents
        task<&agent_register, ReplyKind::Envelope>("agent_register", {"input"}),
        task<&agent_publish, ReplyKind::Envelope>("agent_publish", {"input"}),
        task<&agent_list, ReplyKind::Envelope>("agent_list"),
        task<&agent_get, ReplyKind::Envelope>("agent_get", {"input"}),
        task<&agent_close, ReplyKind::Envelope>("agent_close", {"input"}),

        // assistant
        task<&chat_send_message>("chat_send_message", {"input"}),
        task<&chat_send_message_streaming>("chat_send_message_streaming", {"input"}),
        task<&chat_send_tool_confirmation>("chat_send_tool_confirmation",
                                           {"messageId", "toolCallId", "confirmed"}),
        task<&chat_invoke_tool>("chat_invoke_tool", {"toolCall"}),
        call<&chat_create_session>("chat_create_session"),
        task<&chat_list_sessions>("chat_list_sessions"),
        task<&chat_get_session>("chat_get_session", {"sessionId"}),
        call<&chat_delete_session>("chat_delete_session", {"sessionId"}),
        call<&chat_rename_session>("chat_rename_session", {"sessionId", "title"}),
        call<&chat_generate_code>("chat_generate_code", {"description", "language"}),

        // registry reads, agent pipeline, sub-agents, x402
        task<&agent_get_profile>("agent_get_profile", {"pubkey"}),
        task<&dashboard_get_stats>("dashboard_get_stats"),
        task<&agent_validate, ReplyKind::Envelope>("agent_validate", {"input"}),
        task<&receipt_generate, ReplyKind::Envelope>("receipt_generate", {"input"}),
        task<&discovery_publish, ReplyKind::Envelope>("discovery_publish", {"input"}),
        task<&memory_setup, ReplyKind::Envelope>("memory_setup", {"input"}),
        task<&metaplex_mint_identity, ReplyKind::Envelope>("metaplex_mint_identity", {"input"}),
        task<&subagent_spawn, ReplyKind::Envelope>("subagent_spawn", {"req"}),
        task<&subagent_list, ReplyKind::Envelope>("subagent_list", {"parentWalletId"}),
        task<&subagent_status, ReplyKind::Envelope>("subagent_status", {"subAgentId"}),
        task<&subagent_kill, ReplyKind::Envelope>("subagent_kill", {"subAgentId"}),
        task<&x402_list_services, ReplyKind::Envelope>("x402_list_services", {"filter"}),
        task<&x402_create_escrow, ReplyKind::Envelope>("x402_create_escrow", {"req"}),
        task<&x402_settle, ReplyKind::Envelope>("x402_settle", {"req"}),
        task<&x402_dispute, ReplyKind::Envelope>("x402_dispute", {"req"}),

        // sidecars: synchronous, inside the dispatcher's own call (a stop, and a start that must
        // stop an earlier process, answer once the grace has passed on the blocking pool)
        call<&sidecar_list>("sidecar_list"),
        call<&sidecar_logs>("sidecar_logs", {"id", "n"}),
        call<&sidecar_stop>("sidecar_stop", {"id"}),
        call<&sidecar_start>("sidecar_start", {"id"}),
        call<&sidecar_security_scan>("sidecar_security_scan", {"id"}),
        call<&sidecar_update_config>("sidecar_update_config", {"config"}),
    };
    return table;
}

const std::vector<ipc::EventRow>& event_table() {
    using namespace dravik::ipc;
    static const std::vector<EventRow> table = {
        event<ChatStreamEvent>(),        // chat_stream_event: commands/chat.h
        event<ToolConfirmationEvent>(),  // tool_confirmation: commands/chat.h
        event<ipc::DownloadFinished>(),  // download_finished: ipc/download_event.h
    };
    return table;
}

}  // namespace dravik::commands
