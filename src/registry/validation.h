#pragma once
// The rules of an agent definition and of an agent name. A definition's verdict is data (a list
// of errors and warnings in the order the rules run), never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace dravik::registry {

// The longest agent name, in UTF-8 bytes.
inline constexpr std::size_t kMaxAgentNameBytes = 64;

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

// The rules of a definition, in their order.
ValidationResult validate_agent(const ValidateAgentInput& input);

// Empty after trimming Unicode white space at both ends, or over 64 bytes.
bool is_invalid_agent_name(std::string_view name);

}  // namespace dravik::registry
