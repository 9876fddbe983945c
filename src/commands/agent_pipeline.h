/*
 * Declares the records and entry points of the agent set-up commands. Each record's fields() pairs
 * its members with the camelCase names used in JSON, so renaming a string there changes what
 * callers must send or will receive. Validation and receipts need only their input, while the
 * three chain steps also take the application state, for the keypair and configuration, and the
 * runtime that runs their job.
 */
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
#include "registry/pipeline_jobs.h"
#include "registry/validation.h"
#include "state/forward.h"
#include "util/result.h"

namespace dravik {

// The definition records and the chain steps' replies live with their jobs in the registry.
using registry::CapabilityInput;
using registry::DiscoveryPublishResult;
using registry::MemorySetupResult;
using registry::MetaplexMintResult;
using registry::ValidateAgentInput;
using registry::ValidationResult;

struct ReceiptStep {
    std::string id;
    // Only the exact text "completed" counts towards the completed steps; another value is
    // accepted and simply not counted.
    std::string status;
    // Left empty when no time was measured; the step still counts in the number of steps.
    std::optional<std::uint64_t> elapsed_ms;

    static constexpr std::string_view record_name = "ReceiptStep";
    static constexpr auto fields() {
        using R = ReceiptStep;
        return std::tuple{json::field("id", &R::id), json::field("status", &R::status),
                          json::field("elapsedMs", &R::elapsed_ms)};
    }
};

// The key must parse as base58, but action and steps are not checked: an empty list gives a
// receipt with zero completed steps and zero time.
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
    // Has the form receipt_KEY_SECONDS, with the first eight characters of the agent key and the
    // Unix time in whole seconds.
    std::string receipt_id;
    // A SHA-256 digest in hex, 64 characters long, over the key, action, completed count and total
    // time; no wallet key takes part in it.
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
    // At least one is required; an empty list is refused before the keypair is taken.
    std::vector<std::string> capabilities;

    static constexpr std::string_view record_name = "DiscoveryPublishInput";
    static constexpr auto fields() {
        using D = DiscoveryPublishInput;
        return std::tuple{json::field("agentPubkey", &D::agent_pubkey),
                          json::field("capabilities", &D::capabilities)};
    }
};

struct MemorySetupInput {
    std::string agent_pubkey;
    // One of "ledger", "vault", "buffer" or "digest"; it takes part in deriving the session
    // address as well as the cost.
    std::string memory_type;

    static constexpr std::string_view record_name = "MemorySetupInput";
    static constexpr auto fields() {
        using M = MemorySetupInput;
        return std::tuple{json::field("agentPubkey", &M::agent_pubkey),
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

namespace commands {

using registry::discovery_index_keys;
using registry::validate_agent;

ValidationResult agent_validate(ValidateAgentInput input);
Result<ReceiptGenerateResult, DravikError> receipt_generate(ReceiptGenerateInput input);
// The chain steps return an error when no signing keypair can be taken, and otherwise hand back
// the job's own reply or error.
Result<DiscoveryPublishResult, DravikError> discovery_publish(DiscoveryPublishInput input, AppState& state,
                                                              runtime::Runtime& runtime);
Result<MemorySetupResult, DravikError> memory_setup(MemorySetupInput input, AppState& state,
                                                    runtime::Runtime& runtime);
Result<MetaplexMintResult, DravikError> metaplex_mint_identity(MetaplexMintInput input, AppState& state,
                                                               runtime::Runtime& runtime);

}  // namespace commands
}  // namespace dravik
