// The one table of the application's commands: name, how it runs, its argument keys, handler.
// A command that is not in this table answers "Command {} not found".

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

namespace dravik::commands {

const std::vector<ipc::CommandRow>& command_table() {
    using namespace dravik::ipc;
    static const std::vector<CommandRow> table = {
        // configuration
        task<&get_config>("get_config"),
        task<&update_config>("update_config", {"req"}),
        task<&switch_cluster>("switch_cluster", {"cluster"}),

        // signer
        task<&signer_init>("signer_init", {"input"}),
        task<&signer_unlock>("signer_unlock", {"input"}),
        task<&signer_lock>("signer_lock"),
        task<&signer_status>("signer_status"),
        task<&signer_get_pubkey>("signer_get_pubkey"),
        task<&signer_generate_seed>("signer_generate_seed", {"input"}),
        task<&signer_restore_from_seed>("signer_restore_from_seed", {"input"}),
        task<&signer_sign_message>("signer_sign_message", {"input"}),
        task<&signer_sign_transaction>("signer_sign_transaction", {"input"}),

        // user
        task<&user_create>("user_create", {"input"}),
        task<&user_switch>("user_switch", {"input"}),
        task<&user_delete>("user_delete", {"request"}),
        task<&user_list>("user_list"),
        task<&user_current>("user_current"),
        task<&user_logout>("user_logout"),
        task<&user_add_wallet>("user_add_wallet"),

        // wallet, export, devnet
        task<&create_wallet>("create_wallet", {"request"}),
        task<&import_wallet>("import_wallet", {"request"}),
        task<&list_wallets>("list_wallets"),
        task<&switch_wallet>("switch_wallet", {"request"}),
        task<&wallet_load>("wallet_load", {"request"}),
        task<&wallet_balance>("wallet_balance", {"request"}),
        task<&wallet_pubkey>("wallet_pubkey"),
        task<&wallet_status>("wallet_status"),
        task<&export_wallet_key>("export_wallet_key", {"req"}),
        task<&devnet_auto_airdrop>("devnet_auto_airdrop", {"walletId", "minBalanceSol"}),

        // agents
        task<&agent_register>("agent_register", {"input"}),
        task<&agent_publish>("agent_publish", {"input"}),
        task<&agent_list>("agent_list"),
        task<&agent_get>("agent_get", {"input"}),
        task<&agent_close>("agent_close", {"input"}),

        // assistant
        task<&chat_send_message>("chat_send_message", {"input"}),
        task<&chat_send_message_streaming>("chat_send_message_streaming", {"input"}),
        task<&chat_send_tool_confirmation>("chat_send_tool_confirmation", {"toolCallId", "confirmed"}),
        task<&chat_invoke_tool>("chat_invoke_tool", {"toolCall"}),
        call<&chat_create_session>("chat_create_session"),
        call<&chat_list_sessions>("chat_list_sessions"),
        call<&chat_get_session>("chat_get_session", {"sessionId"}),
        call<&chat_delete_session>("chat_delete_session", {"sessionId"}),
        call<&chat_rename_session>("chat_rename_session", {"sessionId", "title"}),
        call<&chat_generate_code>("chat_generate_code", {"description", "language"}),

        // registry reads, agent pipeline, sub-agents, x402
        task<&agent_get_profile>("agent_get_profile", {"pubkey"}),
        task<&dashboard_get_stats>("dashboard_get_stats"),
        task<&agent_validate>("agent_validate", {"input"}),
        task<&receipt_generate>("receipt_generate", {"input"}),
        task<&discovery_publish>("discovery_publish", {"input"}),
        task<&memory_setup>("memory_setup", {"input"}),
        task<&metaplex_mint_identity>("metaplex_mint_identity", {"input"}),
        task<&subagent_spawn>("subagent_spawn", {"req"}),
        task<&subagent_list>("subagent_list", {"parentWalletId"}),
        task<&subagent_status>("subagent_status", {"subAgentId"}),
        task<&subagent_kill>("subagent_kill", {"subAgentId"}),
        task<&x402_list_services>("x402_list_services", {"filter"}),
        task<&x402_create_escrow>("x402_create_escrow", {"req"}),
        task<&x402_settle>("x402_settle", {"req"}),
        task<&x402_dispute>("x402_dispute", {"req"}),

        // sidecars: synchronous, inside the dispatcher's own call
        call<&sidecar_list>("sidecar_list"),
        call<&sidecar_logs>("sidecar_logs", {"id", "n"}),
        call<&sidecar_stop>("sidecar_stop", {"id"}),
        call<&sidecar_start>("sidecar_start", {"id"}),
        call<&sidecar_security_scan>("sidecar_security_scan", {"id"}),
        call<&sidecar_update_config>("sidecar_update_config", {"config"}),
    };
    return table;
}

}  // namespace dravik::commands
