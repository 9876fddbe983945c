/*
 * Runs three chain jobs and holds the helpers that work out index keys and memory costs. Each
 * run() rebuilds its keypair from the signing copy, opens a client, sends one transaction and
 * returns a result once that is confirmed, or an error worded for the step that failed. Running
 * uses a job up, since the key copy is wiped and some fields may be moved into the result, so call
 * run() once per object. The discovery and memory jobs receive their addresses ready-made, while
 * the mint job creates its own mint key and derives the metadata address from it.
 */
#include "registry/pipeline_jobs.h"

#include <spdlog/fmt/fmt.h>

#include <charconv>
#include <set>

#include "registry/brq.h"
#include "solana/keypair.h"
#include "solana/programs/spl_token.h"
#include "solana/programs/system.h"
#include "solana/programs/token_metadata.h"
#include "solana/rpc_client.h"
#include "util/files.h"

namespace dravik::registry {

namespace {

using solana::Keypair;
using solana::Pubkey;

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
    // A double in shortest form takes at most 24 characters, as in -1.7976931348623157e+308, so 32
    // are enough.
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

constexpr std::string_view kIdentitySymbol = "ZOVODO";
constexpr std::uint16_t kIdentitySellerFee = 500;  // basis points: 5 per cent

}  // namespace

// The category is the text before the first colon. "text:read", "text:write" and "plain" give
// category:text, capability:text:read, capability:text:write and capability:plain, with a count of
// 1. A repeated capability repeats its own key but not its category's.
std::vector<std::string> discovery_index_keys(const std::vector<std::string>& capabilities,
                                              std::size_t* category_count) {
    std::vector<std::string> keys;
    // Holds views into the capabilities' own text, which stay valid because the vector is not
    // changed while the set lives.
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

// The match is exact and case-sensitive. With 10^9 lamports to the SOL, a vault costs 0.05 SOL.
std::optional<std::int32_t> memory_cost(std::string_view type) {
    if (type == "vault") return 50000000;
    if (type == "ledger") return 32000000;
    if (type == "buffer") return 20000000;
    if (type == "digest") return 10000000;
    return std::nullopt;
}

Result<DiscoveryPublishResult, DravikError> DiscoveryJob::run() {
    // Done before the client is opened, so a bad key copy ends the job without a request.
    // signing.wallet outlives the wipe and is still read below.
    const Keypair keypair = DRAVIK_TRY(rebuild_keypair(signing));
    auto client = open_client(rpc_url);
    chain_log("[DISCOVERY] Pubblicazione agente " + agent.to_base58());
    chain_log("[DISCOVERY] Capabilities: " + debug_list(capabilities));
    chain_log(fmt::format("[DISCOVERY] Indicizzato in {} categorie", category_count));
    const solana::Instruction instructions[] = {
        publish_to_discovery_instruction(program, signing.wallet, agent, capabilities)};
    auto sent = send_instructions(client, keypair, instructions);
    // Only the send text is given here; a blockhash failure keeps the default prefix of
    // SendErrorTexts.
    if (sent.is_error()) return fail(send_error(sent.error(), {"Discovery publish transaction failed: "}));
    chain_log("[DISCOVERY] Agente indicizzato ✅ signature=" + sent->to_base58());
    // The index keys were worked out before the job and are only handed back; the instruction
    // carried the capabilities themselves.
    return DiscoveryPublishResult{true, std::move(index_keys)};
}

Result<MemorySetupResult, DravikError> MemoryJob::run() {
    const Keypair keypair = DRAVIK_TRY(rebuild_keypair(signing));
    auto client = open_client(rpc_url);
    chain_log("[MEMORY] Setup " + memory_type + " per agente " + agent.to_base58());
    chain_log(fmt::format("[MEMORY] Session PDA: {} (bump={})", session.address.to_base58(), session.bump));
    // Lamports to SOL: 32000000 / 1e9 is logged as 0.032. The cost is logged and returned but is
    // not an argument of the instruction.
    chain_log(fmt::format("[MEMORY] Costo: {} lamports ({} SOL)", cost, shortest(cost / 1e9)));
    const solana::Instruction instructions[] = {
        initialize_memory_ledger_instruction(program, signing.wallet, session.address, agent, memory_type)};
    auto sent = send_instructions(client, keypair, instructions);
    if (sent.is_error()) return fail(send_error(sent.error(), {"Memory setup transaction failed: "}));
    chain_log(fmt::format("[MEMORY] Memory ledger creato ✅ signature={} pda={}", sent->to_base58(),
                          session.address.to_base58()));
    // memory_type is moved out only now, after the instruction and the log lines have read it.
    return MemorySetupResult{session.address.to_base58(), std::to_string(cost), std::move(memory_type)};
}

Result<MetaplexMintResult, DravikError> MintJob::run() {
    namespace metadata_program = solana::programs::token_metadata;
    const Keypair keypair = DRAVIK_TRY(rebuild_keypair(signing));
    const Pubkey wallet = keypair.pubkey();
    // A fresh mint: the new account must sign its own creation, which no derived address can.
    const Keypair mint = Keypair::generate();
    // Derived from the mint's address, so the key must be generated first. A failure here ends the
    // job before any request.
    auto metadata = metadata_program::metadata_address(mint.pubkey());
    if (metadata.is_error()) return fail(DravikError::internal("Metadata PDA: " + metadata.error()));
    const Pubkey metadata_key = metadata->address;

    auto client = open_client(rpc_url);
    chain_log("[METAPLEX] Minting NFT identity per agente " + agent.to_base58());
    chain_log("[METAPLEX] Nome: " + name);
    chain_log("[METAPLEX] Mint: " + mint.pubkey().to_base58());
    chain_log("[METAPLEX] Metadata PDA: " + metadata_key.to_base58());

    // Asked for the same size that create_account gets below; the new account must hold at least
    // this balance to be exempt from rent.
    auto rent = client.get_minimum_balance_for_rent_exemption(solana::programs::spl_token::kMintSize);
    if (rent.is_error()) return fail(DravikError::rpc("get_minimum_balance: " + rent.error().message()));

    metadata_program::MetadataValues values;
    values.name = metadata_program::pad_to_bytes(name, metadata_program::kMaxNameBytes);
    values.symbol =
        metadata_program::pad_to_bytes(std::string(kIdentitySymbol), metadata_program::kMaxSymbolBytes);
    // The appended path starts with a slash, so site_url is expected to end without one.
    values.uri = metadata_program::pad_to_bytes(site_url + "/agent/" + agent.to_base58(),
                                                metadata_program::kMaxUriBytes);
    values.seller_fee_basis_points = kIdentitySellerFee;
    // The order matters: the account must exist before it can be initialised as a mint, and the
    // metadata needs an initialised mint. Being in one transaction, the three succeed or fail
    // together, so no half-made mint is left on chain. Zero decimals make the token indivisible.
    const solana::Instruction instructions[] = {
        solana::programs::system::create_account(wallet, mint.pubkey(), rent.value(),
                                                 solana::programs::spl_token::kMintSize,
                                                 solana::programs::spl_token::id()),
        solana::programs::spl_token::initialize_mint(mint.pubkey(), 0, wallet, wallet),
        metadata_program::create_metadata_account_v3({metadata_key, mint.pubkey(), wallet, wallet, wallet},
                                                     values, true)};
    // Creating the account needs the mint's signature besides the payer's. The array points at the
    // local keypair, which must live until the send returns.
    const Keypair* co_signers[] = {&mint};
    auto sent = send_instructions(client, keypair, instructions, co_signers);
    if (sent.is_error()) return fail(send_error(sent.error(), {"Metaplex mint transaction failed: "}));
    chain_log(fmt::format("[METAPLEX] NFT minted ✅ signature={} mint={} metadata={}", sent->to_base58(),
                          mint.pubkey().to_base58(), metadata_key.to_base58()));
    // Only public values leave the job; the mint's private key goes with the local keypair.
    return MetaplexMintResult{mint.pubkey().to_base58(), metadata_key.to_base58(), sent->to_base58()};
}

}  // namespace dravik::registry
