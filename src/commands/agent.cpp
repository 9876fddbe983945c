#include "commands/agent.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <set>

#include "registry/chain.h"
#include "signer/service.h"
#include "solana/rpc_client.h"
#include "state/agents_file.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/log.h"

namespace dravik::commands {

namespace {

using solana::Keypair;
using solana::Pubkey;

const char* const kTarget = "quorvel_dravik_lib::commands::agent";

constexpr std::string_view kBadName = "Nome agente non valido (1-64 caratteri)";
constexpr std::string_view kNoKeypair =
    "Keystore locked o nessun wallet caricato. Crea o importa un wallet prima.";
constexpr std::string_view kNoWallet = "Wallet non caricato. Chiama wallet_load prima.";
constexpr std::string_view kMissingPubkey = "Campo 'pubkey' mancante";

// Unicode White_Space, the set a trim removes.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// The next code point of valid UTF-8 (the IPC layer only hands over valid text).
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    at += length;
    return c;
}

// The member "pubkey" of an input, as a text and as an address.
struct NamedAgent {
    std::string text;
    Pubkey key;
};

Result<NamedAgent, DravikError> read_pubkey_argument(const nlohmann::json& input) {
    if (!input.is_object()) return fail(DravikError::brq(std::string(kMissingPubkey)));
    auto it = input.find("pubkey");
    if (it == input.end() || !it->is_string()) return fail(DravikError::brq(std::string(kMissingPubkey)));
    std::string text = it->get<std::string>();
    auto key = Pubkey::from_base58(text);
    if (key.is_error()) return fail(DravikError::brq("Pubkey non valida: " + key.error()));
    return NamedAgent{std::move(text), key.value()};
}

// The agent records' not-found errors carry their own user message and are not recoverable.
DravikError not_found(std::string message, std::string_view user_message) {
    return DravikError::with_user_message(ErrorKind::NotFound, std::move(message), std::string(user_message),
                                          false);
}

void save_agents(AppState& state, std::string_view command) {
    if (auto saved = state.save_agents_to_file(); saved.is_error())
        log::get(kTarget)->error("{}: agents.json could not be written: {}", command, saved.error());
}

// The first steps of a job: the keypair rebuilt from its copy (which is wiped), the registry
// program read from its text, and the agent's addresses derived from the wallet.
struct JobStart {
    Keypair keypair;
    Pubkey program;
    registry::AgentAccounts accounts;
};

Result<JobStart, DravikError> start_job(SecretBuffer& keypair_bytes, const std::string& program_id,
                                        const Pubkey& wallet, std::string_view program_error) {
    auto keypair = Keypair::from_bytes(keypair_bytes.bytes());
    keypair_bytes.wipe();
    if (keypair.is_error()) return fail(DravikError::signer("Keypair from_bytes: " + keypair.error()));
    auto program = Pubkey::from_base58(program_id);
    if (program.is_error()) return fail(DravikError::internal(std::string(program_error) + program.error()));
    auto accounts = registry::derive_agent_accounts(wallet, program.value());
    if (accounts.is_error()) return fail(DravikError::internal("PDA: " + accounts.error()));
    return JobStart{keypair.release_value(), program.value(), accounts.value()};
}

std::string discriminator_text(std::span<const std::uint8_t> bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

// What the registration job gets: copies only, so that no lock is needed while it runs.
struct RegisterJob {
    std::string rpc_url;
    std::string program_id;
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    registry::RegisterAgentArgs args;

    Result<AgentDescriptorDto, DravikError> run() {
        const JobStart start =
            DRAVIK_TRY(start_job(keypair_bytes, program_id, wallet, "Program ID non valido: "));
        const Keypair& keypair = start.keypair;
        const Pubkey& program = start.program;
        const registry::AgentAccounts& accounts = start.accounts;

        solana::RpcClient client(rpc_url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);

        bool initialise = true;
        if (auto global = client.get_account_info(accounts.global); global.is_ok()) {
            registry::chain_log(fmt::format("[BRQ] global_pda={}  owner={}  lamports={}",
                                            accounts.global.to_base58(), global->owner.to_base58(),
                                            global->lamports));
            if (global->owner == program) {
                registry::chain_log("[BRQ] GlobalRegistry già inizializzato, skip init");
                initialise = false;
            }
        } else {
            registry::chain_log(fmt::format("[BRQ] global_pda={}  get_account err: {}",
                                            accounts.global.to_base58(), global.error().message()));
        }
        if (initialise) {
            registry::chain_log("[BRQ] initialize_global in corso…");
            const solana::Instruction init[] = {
                registry::initialize_global_instruction(program, wallet, accounts.global)};
            auto sent = registry::send_instructions(client, keypair, init);
            if (sent.is_ok())
                registry::chain_log("[BRQ] GlobalRegistry inizializzato ✅  sig=" + sent->to_base58());
            else if (sent.error().stage == registry::SendFailure::Stage::Blockhash)
                return fail(DravikError::rpc("blockhash (init_global): " + sent.error().message));
            else
                registry::chain_log("[BRQ] initialize_global FALLITA (continuo comunque): " +
                                    sent.error().message);
        }

        solana::Bytes data = registry::register_agent_data(args);
        registry::chain_log(fmt::format("[BRQ] accounts: wallet={} agent={} stats={} global={}",
                                        wallet.to_base58(), accounts.agent.to_base58(),
                                        accounts.stats.to_base58(), accounts.global.to_base58()));
        registry::chain_log(fmt::format("[BRQ] data_len={} discriminator={}", data.size(),
                                        discriminator_text(std::span(data).first(8))));
        const solana::Instruction instructions[] = {
            registry::register_agent_instruction(program, wallet, accounts, std::move(data))};
        auto sent = registry::send_instructions(client, keypair, instructions);
        if (sent.is_error()) {
            if (sent.error().stage == registry::SendFailure::Stage::Blockhash)
                return fail(DravikError::rpc("get_latest_blockhash: " + sent.error().message));
            registry::chain_log("[BRQ] agent_register ERRORE: " + sent.error().message);
            return fail(DravikError::brq("Registrazione on-chain fallita: " + sent.error().message));
        }
        registry::chain_log(fmt::format("[BRQ] agent_register ✅  sig={}  pda={}", sent->to_base58(),
                                        accounts.agent.to_base58()));
        const std::string now = rfc3339_now(Rfc3339Style::Auto);
        return AgentDescriptorDto{accounts.agent.to_base58(),
                                  wallet.to_base58(),
                                  std::move(args.name),
                                  std::move(args.description),
                                  std::move(args.protocols),
                                  "Created",
                                  now,
                                  now};
    }
};

struct PublishJob {
    std::string rpc_url;
    std::string program_id;
    SecretBuffer keypair_bytes;
    Pubkey wallet;

    Result<Ok, DravikError> run() {
        const JobStart start = DRAVIK_TRY(start_job(keypair_bytes, program_id, wallet, "Program ID: "));
        const solana::Instruction instructions[] = {registry::reactivate_agent_instruction(
            start.program, wallet, start.accounts.agent, start.accounts.stats)};

        solana::RpcClient client(rpc_url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);
        auto sent = registry::send_instructions(client, start.keypair, instructions);
        if (sent.is_error()) {
            if (sent.error().stage == registry::SendFailure::Stage::Blockhash)
                return fail(DravikError::rpc("get_latest_blockhash: " + sent.error().message));
            return fail(DravikError::brq("agent_publish on-chain: " + sent.error().message));
        }
        registry::chain_log("[BRQ] agent_publish ✅  sig=" + sent->to_base58());
        return ok();
    }
};

// The keypair that owns a record: the unlocked keystore's or the loaded wallet's. Registration
// signs with the keystore first, so either may own an agent created here.
Result<Keypair, DravikError> owner_keypair(AppState& state, const std::string& owner,
                                           const std::string& pubkey) {
    if (auto keystore = state.signer_service->get_keypair();
        keystore.is_ok() && keystore->pubkey().to_base58() == owner)
        return keystore.release_value();
    auto wallet = DRAVIK_TRY(registry::copy_loaded_wallet(state));
    if (!wallet) return fail(DravikError::signer(std::string(kNoWallet)));
    if (wallet->pubkey().to_base58() != owner)
        return fail(DravikError::signer("L'agente " + pubkey + " appartiene a " + owner +
                                        ": sblocca il keystore o carica il wallet che lo possiede."));
    return std::move(*wallet);
}

}  // namespace

void borsh_vec_string(std::vector<std::uint8_t>& buffer, std::span<const std::string> items) {
    solana::borsh_string_list(buffer, items);
}

void borsh_option_string(std::vector<std::uint8_t>& buffer, const std::optional<std::string>& value) {
    solana::borsh_optional_string(buffer, value);
}

bool is_invalid_agent_name(std::string_view name) {
    if (name.size() > kMaxAgentNameBytes) return true;
    std::size_t at = 0;
    while (at < name.size())
        if (!is_white_space(next_code_point(name, at))) return false;
    return true;
}

Result<CmdEnvelope, DravikError> agent_register(RegisterAgentInput input, AppState& state,
                                                runtime::Runtime& runtime) {
    const auto envelope = Envelope::start();
    if (is_invalid_agent_name(input.name)) return fail(DravikError::brq(std::string(kBadName)));
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    {
        const Keypair keypair = DRAVIK_TRY(registry::take_signing_keypair(state, kNoKeypair));
        keypair_bytes = keypair.to_bytes();
        wallet = keypair.pubkey();
    }
    RegisterJob job{state.brq_config.rpc_url,
                    state.brq_config.program_id,
                    std::move(keypair_bytes),
                    wallet,
                    {std::move(input.name), std::move(input.description), std::move(input.protocols),
                     std::move(input.x402_endpoint)}};
    const AgentDescriptorDto record = DRAVIK_TRY(registry::run_blocking_job<AgentDescriptorDto>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    {
        auto agents = state.agents_map->write();
        (*agents)[record.pubkey] = record;
    }
    save_agents(state, "agent_register");
    return envelope.finish(record);
}

Result<CmdEnvelope, DravikError> agent_publish(nlohmann::json input, AppState& state,
                                               runtime::Runtime& runtime) {
    const auto envelope = Envelope::start();
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    std::string owner;
    {
        auto agents = state.agents_map->read();
        auto it = agents->find(named.text);
        if (it == agents->end())
            return fail(not_found("Agente " + named.text + " non trovato in locale", "Agente non trovato"));
        owner = it->second.owner;
    }
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    {
        const Keypair keypair = DRAVIK_TRY(owner_keypair(state, owner, named.text));
        keypair_bytes = keypair.to_bytes();
        wallet = keypair.pubkey();
    }
    PublishJob job{state.brq_config.rpc_url, state.brq_config.program_id, std::move(keypair_bytes), wallet};
    DRAVIK_TRY(
        registry::run_blocking_job<Ok>(runtime, [job = std::move(job)]() mutable { return job.run(); }));

    AgentDescriptorDto record;
    {
        auto agents = state.agents_map->write();
        auto it = agents->find(named.text);
        if (it == agents->end())
            return fail(not_found("Agente " + named.text + " non trovato dopo tx", "Agente non trovato"));
        it->second.state = "Published";
        it->second.updated_at = rfc3339_now(Rfc3339Style::Auto);
        record = it->second;
    }
    save_agents(state, "agent_publish");
    return envelope.finish(record);
}

CmdEnvelope agent_list(AppState& state) {
    const auto envelope = Envelope::start();
    std::set<std::string> owners;
    if (auto key = state.signer_service->get_public_key(); key.is_ok()) owners.insert(key->to_base58());
    {
        auto wallet = state.loaded_wallet->read();
        if (wallet->has_value()) owners.insert((*wallet)->pubkey().to_base58());
    }
    std::vector<AgentDescriptorDto> listed;
    {
        auto agents = state.agents_map->read();
        for (const auto& [key, record] : *agents)
            if (owners.count(record.owner)) listed.push_back(record);
    }
    // std::string compares as unsigned bytes, a prefix before its extensions.
    std::stable_sort(
        listed.begin(), listed.end(),
        [](const AgentDescriptorDto& a, const AgentDescriptorDto& b) { return a.created_at > b.created_at; });
    return envelope.finish(listed);
}

Result<CmdEnvelope, DravikError> agent_get(nlohmann::json input, AppState& state) {
    const auto envelope = Envelope::start();
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    auto agents = state.agents_map->read();
    auto it = agents->find(named.text);
    if (it == agents->end())
        return fail(
            not_found("Agente " + named.text + " non trovato", "Agente non trovato nello storage locale"));
    return envelope.finish(it->second);
}

Result<CmdEnvelope, DravikError> agent_close(nlohmann::json input, AppState& state) {
    const auto envelope = Envelope::start();
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    bool removed = false;
    {
        auto agents = state.agents_map->write();
        removed = agents->erase(named.text) > 0;
    }
    if (!removed)
        return fail(
            not_found("Agente " + named.text + " non trovato", "Agente non trovato nello storage locale"));
    save_agents(state, "agent_close");
    return envelope.finish_null();
}

}  // namespace dravik::commands
