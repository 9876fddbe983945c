#include "commands/agent_pipeline.h"

#include <spdlog/fmt/fmt.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <set>

#include "registry/brq.h"
#include "registry/chain.h"
#include "registry/unicode.h"
#include "solana/keypair.h"
#include "solana/programs/spl_token.h"
#include "solana/programs/system.h"
#include "solana/programs/token_metadata.h"
#include "solana/rpc_client.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/codec.h"
#include "util/files.h"
#include "util/sha256.h"

namespace dravik::commands {

namespace {

using registry::chain_log;
using solana::Keypair;
using solana::Pubkey;

constexpr std::string_view kNoKeypair = "Keystore locked o nessun wallet caricato.";

// ---------------------------------------------------------------- validation

template <typename Allowed>
bool every_character(std::string_view text, Allowed allowed) {
    std::size_t at = 0;
    while (at < text.size())
        if (!allowed(registry::next_code_point(text, at))) return false;
    return true;
}

// One optional "+", then ASCII digits only, within 64 bits.
std::optional<std::uint64_t> parse_price(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void check_name(const std::string& name, std::vector<std::string>& errors) {
    if (registry::is_blank(name))
        errors.emplace_back("Il nome agente è obbligatorio");
    else if (name.size() < 3)
        errors.emplace_back("Il nome deve avere almeno 3 caratteri");
    else if (name.size() > 64)
        errors.emplace_back("Il nome non può superare 64 caratteri");
    else if (!every_character(name, [](char32_t c) {
                 return registry::is_letter_or_number(c) || registry::is_white_space(c) || c == U'-';
             }))
        errors.emplace_back("Il nome può contenere solo lettere, numeri, spazi e trattini");
}

void check_capabilities(const std::vector<CapabilityInput>& capabilities, std::vector<std::string>& errors) {
    if (capabilities.empty()) {
        errors.emplace_back("Almeno una capability è obbligatoria");
        return;
    }
    if (capabilities.size() > 32) {
        errors.emplace_back("Massimo 32 capabilities per agente");
        return;
    }
    for (const auto& capability : capabilities) {
        if (registry::is_blank(capability.id)) {
            // A blank id ends the examination of the list.
            errors.emplace_back("Capability ID non può essere vuoto");
            return;
        }
        if (capability.id.find(':') == std::string::npos)
            errors.push_back("Capability '" + capability.id + "' deve essere in formato category:action");
        if (capability.id.size() > 64)
            errors.push_back("Capability ID '" + capability.id + "' è troppo lungo (max 64)");
    }
}

void check_pricing(const std::vector<PricingTierInput>& pricing, ValidationResult& result) {
    if (pricing.empty()) {
        result.errors.emplace_back("Almeno un pricing tier è obbligatorio");
        return;
    }
    if (pricing.size() > 10) {
        result.errors.emplace_back("Massimo 10 pricing tier per agente");
        return;
    }
    std::set<std::string_view> seen;
    for (const auto& tier : pricing) {
        if (!seen.insert(tier.tier_id).second)
            result.errors.push_back("Tier ID '" + tier.tier_id + "' è duplicato");
        const auto price = parse_price(tier.price_per_call);
        if (!price)
            result.errors.push_back("Prezzo non valido: '" + tier.price_per_call + "'");
        else if (*price < 1000)
            result.errors.emplace_back("Il prezzo minimo è 1000 lamports per chiamata");
        if (tier.rate_limit == 0) result.errors.emplace_back("Il rate limit deve essere maggiore di 0");
        if (tier.token_type != "sol" && tier.token_type != "usdc")
            result.warnings.push_back("Token type '" + tier.token_type + "' potrebbe non essere supportato");
    }
}

// ---------------------------------------------------------------- receipts

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------- chain steps

Result<Pubkey, DravikError> read_agent_pubkey(const std::string& text) {
    auto key = Pubkey::from_base58(text);
    if (key.is_error()) return fail(DravikError::brq("Agent pubkey non valida: " + key.error()));
    return key.value();
}

Result<Pubkey, DravikError> read_program_id(const std::string& text) {
    auto key = Pubkey::from_base58(text);
    if (key.is_error()) return fail(DravikError::internal("Program ID non valido: " + key.error()));
    return key.value();
}

// What the body hands a pipeline job: a copy of the signing keypair's 64 bytes (wiped when
// dropped, on every path) and its public key.
struct SigningCopy {
    SecretBuffer keypair_bytes;
    Pubkey wallet;
};

Result<SigningCopy, DravikError> signing_copy(AppState& state) {
    const Keypair keypair = DRAVIK_TRY(take_signing_keypair(state, kNoKeypair));
    return SigningCopy{keypair.to_bytes(), keypair.pubkey()};
}

Result<Keypair, DravikError> rebuild_keypair(SecretBuffer& bytes) {
    auto keypair = Keypair::from_bytes(bytes.bytes());
    bytes.wipe();
    if (keypair.is_error()) return fail(DravikError::signer("Keypair invalid: " + keypair.error()));
    return keypair.release_value();
}

solana::RpcClient open_client(const std::string& url) {
    return solana::RpcClient(url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quote_text(items[i]);
    }
    return out + "]";
}

// The shortest decimal text that reads back as the same double.
std::string shortest(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

struct DiscoveryJob {
    std::string rpc_url;
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    Pubkey program;
    Pubkey agent;
    std::vector<std::string> capabilities;
    std::vector<std::string> index_keys;
    std::size_t category_count = 0;

    Result<DiscoveryPublishResult, DravikError> run() {
        const Keypair keypair = DRAVIK_TRY(rebuild_keypair(keypair_bytes));
        auto client = open_client(rpc_url);
        chain_log("[DISCOVERY] Pubblicazione agente " + agent.to_base58());
        chain_log("[DISCOVERY] Capabilities: " + debug_list(capabilities));
        chain_log(fmt::format("[DISCOVERY] Indicizzato in {} categorie", category_count));
        const solana::Instruction instructions[] = {
            registry::publish_to_discovery_instruction(program, wallet, agent, capabilities)};
        auto sent = registry::send_instructions(client, keypair, instructions);
        if (sent.is_error())
            return fail(registry::send_error(sent.error(), {"Discovery publish transaction failed: "}));
        chain_log("[DISCOVERY] Agente indicizzato ✅ signature=" + sent->to_base58());
        return DiscoveryPublishResult{true, std::move(index_keys)};
    }
};

struct MemoryJob {
    std::string rpc_url;
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    Pubkey program;
    Pubkey agent;
    solana::ProgramAddress session;
    std::string memory_type;
    std::int32_t cost = 0;

    Result<MemorySetupResult, DravikError> run() {
        const Keypair keypair = DRAVIK_TRY(rebuild_keypair(keypair_bytes));
        auto client = open_client(rpc_url);
        chain_log("[MEMORY] Setup " + memory_type + " per agente " + agent.to_base58());
        chain_log(
            fmt::format("[MEMORY] Session PDA: {} (bump={})", session.address.to_base58(), session.bump));
        chain_log(fmt::format("[MEMORY] Costo: {} lamports ({} SOL)", cost, shortest(cost / 1e9)));
        const solana::Instruction instructions[] = {registry::initialize_memory_ledger_instruction(
            program, wallet, session.address, agent, memory_type)};
        auto sent = registry::send_instructions(client, keypair, instructions);
        if (sent.is_error())
            return fail(registry::send_error(sent.error(), {"Memory setup transaction failed: "}));
        chain_log(fmt::format("[MEMORY] Memory ledger creato ✅ signature={} pda={}", sent->to_base58(),
                              session.address.to_base58()));
        return MemorySetupResult{session.address.to_base58(), std::to_string(cost), std::move(memory_type)};
    }
};

constexpr std::string_view kIdentitySymbol = "ZOVODO";
constexpr std::uint16_t kIdentitySellerFee = 500;  // basis points: 5 per cent

struct MintJob {
    std::string rpc_url;
    std::string site_url;
    SecretBuffer keypair_bytes;
    Pubkey agent;
    std::string name;

    Result<MetaplexMintResult, DravikError> run() {
        namespace metadata_program = solana::programs::token_metadata;
        const Keypair keypair = DRAVIK_TRY(rebuild_keypair(keypair_bytes));
        const Pubkey wallet = keypair.pubkey();
        // A fresh mint: the new account must sign its own creation, which no derived address can.
        const Keypair mint = Keypair::generate();
        auto metadata = metadata_program::metadata_address(mint.pubkey());
        if (metadata.is_error()) return fail(DravikError::internal("Metadata PDA: " + metadata.error()));
        const Pubkey metadata_key = metadata->address;

        auto client = open_client(rpc_url);
        chain_log("[METAPLEX] Minting NFT identity per agente " + agent.to_base58());
        chain_log("[METAPLEX] Nome: " + name);
        chain_log("[METAPLEX] Mint: " + mint.pubkey().to_base58());
        chain_log("[METAPLEX] Metadata PDA: " + metadata_key.to_base58());

        auto rent = client.get_minimum_balance_for_rent_exemption(solana::programs::spl_token::kMintSize);
        if (rent.is_error()) return fail(DravikError::rpc("get_minimum_balance: " + rent.error().message()));

        metadata_program::MetadataValues values;
        values.name = metadata_program::pad_to_bytes(name, metadata_program::kMaxNameBytes);
        values.symbol =
            metadata_program::pad_to_bytes(std::string(kIdentitySymbol), metadata_program::kMaxSymbolBytes);
        values.uri = metadata_program::pad_to_bytes(site_url + "/agent/" + agent.to_base58(),
                                                    metadata_program::kMaxUriBytes);
        values.seller_fee_basis_points = kIdentitySellerFee;
        const solana::Instruction instructions[] = {
            solana::programs::system::create_account(wallet, mint.pubkey(), rent.value(),
                                                     solana::programs::spl_token::kMintSize,
                                                     solana::programs::spl_token::id()),
            solana::programs::spl_token::initialize_mint(mint.pubkey(), 0, wallet, wallet),
            metadata_program::create_metadata_account_v3(
                {metadata_key, mint.pubkey(), wallet, wallet, wallet}, values, true)};
        const Keypair* co_signers[] = {&mint};
        auto sent = registry::send_instructions(client, keypair, instructions, co_signers);
        if (sent.is_error())
            return fail(registry::send_error(sent.error(), {"Metaplex mint transaction failed: "}));
        chain_log(fmt::format("[METAPLEX] NFT minted ✅ signature={} mint={} metadata={}", sent->to_base58(),
                              mint.pubkey().to_base58(), metadata_key.to_base58()));
        return MetaplexMintResult{mint.pubkey().to_base58(), metadata_key.to_base58(), sent->to_base58()};
    }
};

std::optional<std::int32_t> memory_cost(std::string_view type) {
    if (type == "vault") return 50000000;
    if (type == "ledger") return 32000000;
    if (type == "buffer") return 20000000;
    if (type == "digest") return 10000000;
    return std::nullopt;
}

}  // namespace

ValidationResult validate_agent(const ValidateAgentInput& input) {
    ValidationResult result;
    check_name(input.name, result.errors);
    if (input.description.size() > 512)
        result.errors.emplace_back("La descrizione non può superare 512 caratteri");
    if (input.namespace_) {
        const std::string& ns = *input.namespace_;
        if (ns.size() > 32) result.errors.emplace_back("Il namespace non può superare 32 caratteri");
        if (!ns.empty() &&
            !every_character(ns, [](char32_t c) { return registry::is_letter_or_number(c) || c == U'_'; }))
            result.errors.emplace_back("Il namespace può contenere solo lettere, numeri e underscore");
    }
    check_capabilities(input.capabilities, result.errors);
    check_pricing(input.pricing, result);
    if (input.x402_endpoint) {
        const std::string& endpoint = *input.x402_endpoint;
        if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://"))
            result.errors.emplace_back("L'endpoint x402 deve iniziare con http:// o https://");
        if (endpoint.size() > 256)
            result.errors.emplace_back("L'endpoint x402 non può superare 256 caratteri");
    }
    if (input.runtime_mode != "local" && input.runtime_mode != "cloud")
        result.errors.emplace_back("Il runtime mode deve essere 'local' o 'cloud'");
    result.valid = result.errors.empty();
    return result;
}

std::vector<std::string> discovery_index_keys(const std::vector<std::string>& capabilities,
                                              std::size_t* category_count) {
    std::vector<std::string> keys;
    std::set<std::string_view> categories;
    for (const auto& capability : capabilities) {
        if (auto colon = capability.find(':'); colon != std::string::npos) {
            const std::string_view category = std::string_view(capability).substr(0, colon);
            if (categories.insert(category).second) keys.push_back("category:" + std::string(category));
        }
        keys.push_back("capability:" + capability);
    }
    if (category_count) *category_count = categories.size();
    return keys;
}

ValidationResult agent_validate(ValidateAgentInput input) {
    return validate_agent(input);
}

Result<ReceiptGenerateResult, DravikError> receipt_generate(ReceiptGenerateInput input) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    const std::string agent_text = agent.to_base58();
    chain_log("[RECEIPT] Generazione receipt per " + input.action);
    chain_log("[RECEIPT] Agente: " + agent_text);
    chain_log(fmt::format("[RECEIPT] Steps: {}", input.steps.size()));
    std::uint64_t total = 0;
    std::size_t completed = 0;
    for (const auto& step : input.steps) {
        if (step.elapsed_ms) total = saturating_add(total, *step.elapsed_ms);
        if (step.status == "completed") ++completed;
    }
    chain_log(fmt::format("[RECEIPT] Totale tempo: {}ms", total));
    chain_log(fmt::format("[RECEIPT] Steps completati: {}/{}", completed, input.steps.size()));

    ReceiptGenerateResult receipt;
    receipt.receipt_id = fmt::format("receipt_{}_{}", agent_text.substr(0, 8), unix_seconds_now());
    const std::string text = fmt::format("{}:{}:{}:{}", input.agent_pubkey, input.action, completed, total);
    receipt.signature = hex_encode(sha256(text));
    receipt.timestamp = rfc3339_now(Rfc3339Style::Auto);
    chain_log(fmt::format("[RECEIPT] Receipt generato ✅ id={} signature={}", receipt.receipt_id,
                          receipt.signature.substr(0, 16)));
    return receipt;
}

Result<DiscoveryPublishResult, DravikError> discovery_publish(DiscoveryPublishInput input, AppState& state,
                                                              runtime::Runtime& runtime) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    if (input.capabilities.empty())
        return fail(DravikError::brq("Almeno una capability è richiesta per l'indicizzazione"));
    SigningCopy signing = DRAVIK_TRY(signing_copy(state));
    const Pubkey program = DRAVIK_TRY(read_program_id(state.brq_config.program_id));
    std::size_t categories = 0;
    std::vector<std::string> keys = discovery_index_keys(input.capabilities, &categories);
    DiscoveryJob job{state.brq_config.rpc_url,
                     std::move(signing.keypair_bytes),
                     signing.wallet,
                     program,
                     agent,
                     std::move(input.capabilities),
                     std::move(keys),
                     categories};
    const DiscoveryPublishResult result = DRAVIK_TRY(registry::run_blocking_job<DiscoveryPublishResult>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    return result;
}

Result<MemorySetupResult, DravikError> memory_setup(MemorySetupInput input, AppState& state,
                                                    runtime::Runtime& runtime) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    const auto cost = memory_cost(input.memory_type);
    if (!cost)
        return fail(DravikError::brq("Memory type deve essere 'ledger', 'vault', 'buffer', o 'digest'"));
    SigningCopy signing = DRAVIK_TRY(signing_copy(state));
    const Pubkey program = DRAVIK_TRY(read_program_id(state.brq_config.program_id));
    auto session = registry::memory_address(agent, input.memory_type, program);
    if (session.is_error()) return fail(DravikError::internal("Session PDA: " + session.error()));
    MemoryJob job{state.brq_config.rpc_url, std::move(signing.keypair_bytes), signing.wallet, program, agent,
                  session.value(),          std::move(input.memory_type),     *cost};
    const MemorySetupResult result = DRAVIK_TRY(registry::run_blocking_job<MemorySetupResult>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    return result;
}

Result<MetaplexMintResult, DravikError> metaplex_mint_identity(MetaplexMintInput input, AppState& state,
                                                               runtime::Runtime& runtime) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    if (registry::is_blank(input.name) || input.name.size() > solana::programs::token_metadata::kMaxNameBytes)
        return fail(DravikError::brq("Nome NFT deve essere 1-32 caratteri"));
    SigningCopy signing = DRAVIK_TRY(signing_copy(state));
    MintJob job{state.brq_config.rpc_url, state.brq_config.site_url, std::move(signing.keypair_bytes), agent,
                std::move(input.name)};
    const MetaplexMintResult result = DRAVIK_TRY(registry::run_blocking_job<MetaplexMintResult>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    return result;
}

}  // namespace dravik::commands
