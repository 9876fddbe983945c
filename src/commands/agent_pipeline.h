#pragma once
// The agent set-up pipeline: validation of a definition, execution receipts, and the chain steps
// that publish an agent to discovery, give it a memory ledger and mint its identity NFT.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/agent.h"
#include "error/dravik_error.h"
#include "json/record.h"
#include "util/result.h"

namespace dravik {

struct AppState;
namespace runtime {
class Runtime;
}

struct CapabilityInput {
    std::string id;
    std::string category;
    std::optional<std::string> input_schema_uri;
    std::optional<std::string> output_schema_uri;

    static constexpr std::string_view record_name = "CapabilityInput";
    static constexpr auto fields() {
        using C = CapabilityInput;
        return std::tuple{json::field("id", &C::id), json::field("category", &C::category),
                          json::field("inputSchemaUri", &C::input_schema_uri),
                          json::field("outputSchemaUri", &C::output_schema_uri)};
    }
};

struct ValidateAgentInput {
    std::string name;
    std::string description;
    std::optional<std::string> namespace_;
    std::vector<CapabilityInput> capabilities;
    std::vector<PricingTierInput> pricing;
    std::optional<std::string> x402_endpoint;
    std::string runtime_mode;

    static constexpr std::string_view record_name = "ValidateAgentInput";
    static constexpr auto fields() {
        using V = ValidateAgentInput;
        return std::tuple{json::field("name", &V::name),
                          json::field("description", &V::description),
                          json::field("namespace", &V::namespace_),
                          json::field("capabilities", &V::capabilities),
                          json::field("pricing", &V::pricing),
                          json::field("x402Endpoint", &V::x402_endpoint),
                          json::field("runtimeMode", &V::runtime_mode)};
    }
};

struct ValidationResult {
    bool valid = true;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    static constexpr std::string_view record_name = "ValidationResult";
    static constexpr auto fields() {
        using V = ValidationResult;
        return std::tuple{json::field("valid", &V::valid), json::field("errors", &V::errors),
                          json::field("warnings", &V::warnings)};
    }
};

struct ReceiptStep {
    std::string id;
    std::string status;
    std::optional<std::uint64_t> elapsed_ms;

    static constexpr std::string_view record_name = "ReceiptStep";
    static constexpr auto fields() {
        using R = ReceiptStep;
        return std::tuple{json::field("id", &R::id), json::field("status", &R::status),
                          json::field("elapsedMs", &R::elapsed_ms)};
    }
};

struct ReceiptGenerateInput {
    std::string agent_pubkey;
    std::string action;
    std::vector<ReceiptStep> steps;

    static constexpr std::string_view record_name = "ReceiptGenerateInput";
    static constexpr auto fields() {
        using R = ReceiptGenerateInput;
        return std::tuple{json::field("agentPubkey", &R::agent_pubkey), json::field("action", &R::action),
                          json::field("steps", &R::steps)};
    }
};

struct ReceiptGenerateResult {
    std::string receipt_id;
    std::string signature;
    std::string timestamp;

    static constexpr std::string_view record_name = "ReceiptGenerateResult";
    static constexpr auto fields() {
        using R = ReceiptGenerateResult;
        return std::tuple{json::field("receiptId", &R::receipt_id), json::field("signature", &R::signature),
                          json::field("timestamp", &R::timestamp)};
    }
};

struct DiscoveryPublishInput {
    std::string agent_pubkey;
    std::vector<std::string> capabilities;

    static constexpr std::string_view record_name = "DiscoveryPublishInput";
    static constexpr auto fields() {
        using D = DiscoveryPublishInput;
        return std::tuple{json::field("agentPubkey", &D::agent_pubkey),
                          json::field("capabilities", &D::capabilities)};
    }
};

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

struct MemorySetupInput {
    std::string agent_pubkey;
    std::string memory_type;

    static constexpr std::string_view record_name = "MemorySetupInput";
    static constexpr auto fields() {
        using M = MemorySetupInput;
        return std::tuple{json::field("agentPubkey", &M::agent_pubkey),
                          json::field("memoryType", &M::memory_type)};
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

struct MetaplexMintInput {
    std::string agent_pubkey;
    std::string name;
    std::optional<std::string> collection_mint;  // accepted, never sent

    static constexpr std::string_view record_name = "MetaplexMintInput";
    static constexpr auto fields() {
        using M = MetaplexMintInput;
        return std::tuple{json::field("agentPubkey", &M::agent_pubkey), json::field("name", &M::name),
                          json::field("collectionMint", &M::collection_mint)};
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

namespace commands {

// The rules of a definition, in their order; the verdict is data, never an error.
ValidationResult validate_agent(const ValidateAgentInput& input);

// Index keys of the capabilities: "category:{}" before the first capability of each category,
// then "capability:{}" for every capability. The number of distinct categories goes to count.
std::vector<std::string> discovery_index_keys(const std::vector<std::string>& capabilities,
                                              std::size_t* category_count = nullptr);

ValidationResult agent_validate(ValidateAgentInput input);
Result<ReceiptGenerateResult, DravikError> receipt_generate(ReceiptGenerateInput input);
Result<DiscoveryPublishResult, DravikError> discovery_publish(DiscoveryPublishInput input, AppState& state,
                                                              runtime::Runtime& runtime);
Result<MemorySetupResult, DravikError> memory_setup(MemorySetupInput input, AppState& state,
                                                    runtime::Runtime& runtime);
Result<MetaplexMintResult, DravikError> metaplex_mint_identity(MetaplexMintInput input, AppState& state,
                                                               runtime::Runtime& runtime);

}  // namespace commands
}  // namespace dravik
