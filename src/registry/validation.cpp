/*
 * Checks an agent's input field by field and gathers messages instead of stopping at the first bad
 * field. validate_agent passes one result through the name, capability and pricing checks and
 * handles the remaining fields itself; errors make the input invalid, warnings do not. Lengths are
 * counted in UTF-8 bytes, while character rules are applied to whole code points.
 * is_invalid_agent_name is a separate, narrower test that yields no messages.
 */
#include "registry/validation.h"

#include <charconv>
#include <set>

#include "registry/unicode.h"

namespace dravik::registry {

namespace {

// Stops at the first refused code point; an empty text passes.
template <typename Allowed>
bool every_character(std::string_view text, Allowed allowed) {
    std::size_t at = 0;
    while (at < text.size())
        if (!allowed(next_code_point(text, at))) return false;
    return true;
}

// One optional "+", then ASCII digits only, within 64 bits.
std::optional<std::uint64_t> parse_price(std::string_view text) {
    // "+1000" reads as 1000, while "+" alone, "++5", "-5" and " 5" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    // A value beyond 64 bits is reported as out of range, so 18446744073709551616 is refused
    // rather than wrapped.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The tests form one chain, so a name yields at most one error. Blankness comes first, so an empty
// name is called missing rather than too short.
void check_name(const std::string& name, std::vector<std::string>& errors) {
    if (is_blank(name))
        errors.emplace_back("Il nome agente è obbligatorio");
    else if (name.size() < 3)
        errors.emplace_back("Il nome deve avere almeno 3 caratteri");
    else if (name.size() > 64)
        errors.emplace_back("Il nome non può superare 64 caratteri");
    else if (!every_character(
                 name, [](char32_t c) { return is_letter_or_number(c) || is_white_space(c) || c == U'-'; }))
        errors.emplace_back("Il nome può contenere solo lettere, numeri, spazi e trattini");
}

void check_capabilities(const std::vector<CapabilityInput>& capabilities, std::vector<std::string>& errors) {
    // A list that is empty or too long gets a single error and its items are not examined.
    if (capabilities.empty()) {
        errors.emplace_back("Almeno una capability è obbligatoria");
        return;
    }
    if (capabilities.size() > 32) {
        errors.emplace_back("Massimo 32 capabilities per agente");
        return;
    }
    for (const auto& capability : capabilities) {
        if (is_blank(capability.id)) {
            // A blank id ends the examination of the list.
            errors.emplace_back("Capability ID non può essere vuoto");
            return;
        }
        // Only the presence of a colon is tested, not what stands on either side. This and the
        // length test are independent, so one id can earn both errors.
        if (capability.id.find(':') == std::string::npos)
            errors.push_back("Capability '" + capability.id + "' deve essere in formato category:action");
        if (capability.id.size() > 64)
            errors.push_back("Capability ID '" + capability.id + "' è troppo lungo (max 64)");
    }
}

// Takes the whole result rather than just the errors, because an unfamiliar token type is only a
// warning.
void check_pricing(const std::vector<PricingTierInput>& pricing, ValidationResult& result) {
    if (pricing.empty()) {
        result.errors.emplace_back("Almeno un pricing tier è obbligatorio");
        return;
    }
    if (pricing.size() > 10) {
        result.errors.emplace_back("Massimo 10 pricing tier per agente");
        return;
    }
    // Views into the tiers' own ids, valid while the input is unchanged. insert fails for an id
    // already seen, so an id used three times is reported twice.
    std::set<std::string_view> seen;
    for (const auto& tier : pricing) {
        if (!seen.insert(tier.tier_id).second)
            result.errors.push_back("Tier ID '" + tier.tier_id + "' è duplicato");
        const auto price = parse_price(tier.price_per_call);
        // An unreadable price and one that is too low exclude each other: "abc" gives the first
        // error, "999" the second, and "1000" passes.
        if (!price)
            result.errors.push_back("Prezzo non valido: '" + tier.price_per_call + "'");
        else if (*price < 1000)
            result.errors.emplace_back("Il prezzo minimo è 1000 lamports per chiamata");
        if (tier.rate_limit == 0) result.errors.emplace_back("Il rate limit deve essere maggiore di 0");
        // Compared exactly, so "SOL" in upper case draws the warning too.
        if (tier.token_type != "sol" && tier.token_type != "usdc")
            result.warnings.push_back("Token type '" + tier.token_type + "' potrebbe non essere supportato");
    }
}

}  // namespace

ValidationResult validate_agent(const ValidateAgentInput& input) {
    ValidationResult result;
    check_name(input.name, result.errors);
    if (input.description.size() > 512)
        result.errors.emplace_back("La descrizione non può superare 512 caratteri");
    // The namespace is optional, and one that is present but empty is accepted as well.
    if (input.namespace_) {
        const std::string& ns = *input.namespace_;
        if (ns.size() > 32) result.errors.emplace_back("Il namespace non può superare 32 caratteri");
        if (!ns.empty() &&
            !every_character(ns, [](char32_t c) { return is_letter_or_number(c) || c == U'_'; }))
            result.errors.emplace_back("Il namespace può contenere solo lettere, numeri e underscore");
    }
    check_capabilities(input.capabilities, result.errors);
    check_pricing(input.pricing, result);
    // An absent endpoint is fine, but a present and empty one fails the prefix test. The prefix is
    // matched in lower case only.
    if (input.x402_endpoint) {
        const std::string& endpoint = *input.x402_endpoint;
        if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://"))
            result.errors.emplace_back("L'endpoint x402 deve iniziare con http:// o https://");
        if (endpoint.size() > 256)
            result.errors.emplace_back("L'endpoint x402 non può superare 256 caratteri");
    }
    if (input.runtime_mode != "local" && input.runtime_mode != "cloud")
        result.errors.emplace_back("Il runtime mode deve essere 'local' o 'cloud'");
    // Has to follow the last check, since it reads the errors gathered so far.
    result.valid = result.errors.empty();
    return result;
}

// Tests only the upper length and blankness; the minimum length and the permitted characters are
// left to validate_agent.
bool is_invalid_agent_name(std::string_view name) {
    return name.size() > kMaxAgentNameBytes || is_blank(name);
}

}  // namespace dravik::registry
