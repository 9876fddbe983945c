#pragma once
// The chain jobs of the agent set-up pipeline: publication to discovery, a memory ledger, and the
// identity NFT. Each job holds copies only and runs on the blocking pool (registry/chain.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/dravik_error.h"
#include "json/record.h"
#include "registry/chain.h"
#include "solana/pda.h"
#include "util/result.h"

namespace dravik::registry {

struct DiscoveryPublishResult {
    bool indexed = true;
    std::vector<std::string> capability_indexes;

    static constexpr std::string_view record_name = "DiscoveryPublishResult";
    static constexpr auto fields() {
        using D = DiscoveryPublishResult;
        return std::tuple{json::field("indexed", &D::indexed),
                          json::field("capabilityIndexes", &D::capability_indexes)};
    }
};

struct MemorySetupResult {
    std::string session_pda;
    std::string cost;
    std::string memory_type;

    static constexpr std::string_view record_name = "MemorySetupResult";
    static constexpr auto fields() {
        using M = MemorySetupResult;
        return std::tuple{json::field("sessionPda", &M::session_pda), json::field("cost", &M::cost),
                          json::field("memoryType", &M::memory_type)};
    }
};

struct MetaplexMintResult {
    std::string mint;
    std::string metadata;
    std::string signature;

    static constexpr std::string_view record_name = "MetaplexMintResult";
    static constexpr auto fields() {
        using M = MetaplexMintResult;
        return std::tuple{json::field("mint", &M::mint), json::field("metadata", &M::metadata),
                          json::field("signature", &M::signature)};
    }
};

// Index keys of the capabilities: "category:{}" before the first capability of each category,
// then "capability:{}" for every capability. The number of distinct categories goes to count.
std::vector<std::string> discovery_index_keys(const std::vector<std::string>& capabilities,
                                              std::size_t* category_count = nullptr);

// The lamports a memory ledger of the type costs; nothing for an unknown type.
std::optional<std::int32_t> memory_cost(std::string_view type);

// The program is read by the command, before the job starts.
struct DiscoveryJob {
    std::string rpc_url;
    SigningCopy signing;
    solana::Pubkey program;
    solana::Pubkey agent;
    std::vector<std::string> capabilities;
    std::vector<std::string> index_keys;
    std::size_t category_count = 0;

    Result<DiscoveryPublishResult, DravikError> run();
};

// The program and the session address are the command's, read before the job starts.
struct MemoryJob {
    std::string rpc_url;
    SigningCopy signing;
    solana::Pubkey program;
    solana::Pubkey agent;
    solana::ProgramAddress session;
    std::string memory_type;
    std::int32_t cost = 0;

    Result<MemorySetupResult, DravikError> run();
};

// Mints a fresh one-of-a-kind token to the signing wallet, with its metadata pointing at the
// agent's page of the site.
struct MintJob {
    std::string rpc_url;
    std::string site_url;
    SigningCopy signing;
    solana::Pubkey agent;
    std::string name;

    Result<MetaplexMintResult, DravikError> run();
};

}  // namespace dravik::registry
