#pragma once
// The agent registry commands: registration and publication on the Brq program, and the local
// agent records (list, get, close) kept in the agents map and agents.json.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/dravik_error.h"
#include "ipc/envelope.h"
#include "json/record.h"
#include "registry/brq.h"
#include "util/result.h"

namespace dravik {

struct AppState;
namespace runtime {
class Runtime;
}

struct PricingTierInput {
    std::string tier_id;
    std::string price_per_call;
    std::uint32_t rate_limit = 0;
    std::string token_type;
    std::optional<std::string> spl_mint;

    static constexpr std::string_view record_name = "PricingTierInput";
    static constexpr auto fields() {
        using P = PricingTierInput;
        return std::tuple{json::field("tierId", &P::tier_id), json::field("pricePerCall", &P::price_per_call),
                          json::field("rateLimit", &P::rate_limit), json::field("tokenType", &P::token_type),
                          json::field("splMint", &P::spl_mint)};
    }
};

struct RegisterAgentInput {
    std::string owner;  // must be a text; neither sent nor stored
    std::string name;
    std::string description;
    std::vector<std::string> protocols;
    std::vector<PricingTierInput> pricing;  // must have its form; neither sent nor stored
    std::optional<std::string> x402_endpoint;

    static constexpr std::string_view record_name = "RegisterAgentInput";
    static constexpr auto fields() {
        using R = RegisterAgentInput;
        return std::tuple{json::field("owner", &R::owner),
                          json::field("name", &R::name),
                          json::field("description", &R::description),
                          json::field("protocols", &R::protocols),
                          json::field("pricing", &R::pricing),
                          json::field("x402Endpoint", &R::x402_endpoint)};
    }
};

namespace commands {

// The longest agent name, in UTF-8 bytes.
inline constexpr std::size_t kMaxAgentNameBytes = 64;

using registry::anchor_discriminator;
void borsh_vec_string(std::vector<std::uint8_t>& buffer, std::span<const std::string> items);
void borsh_option_string(std::vector<std::uint8_t>& buffer, const std::optional<std::string>& value);

// Empty after trimming Unicode white space at both ends, or over 64 bytes.
bool is_invalid_agent_name(std::string_view name);

Result<CmdEnvelope, DravikError> agent_register(RegisterAgentInput input, AppState& state,
                                                runtime::Runtime& runtime);
Result<CmdEnvelope, DravikError> agent_publish(nlohmann::json input, AppState& state,
                                               runtime::Runtime& runtime);
CmdEnvelope agent_list(AppState& state);
Result<CmdEnvelope, DravikError> agent_get(nlohmann::json input, AppState& state);
Result<CmdEnvelope, DravikError> agent_close(nlohmann::json input, AppState& state);

}  // namespace commands
}  // namespace dravik
