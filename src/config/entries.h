/*
 * Defines the records that DravikConfig keeps in its lists, and how a wallet's source is
 * converted. Each record pairs its text keys with member pointers in fields(), so the key names
 * live in one place per type. WalletSource is an enum rather than a record, so it has its own
 * Codec, whose write goes through wallet_source_name.
 */
#pragma once
// The list entries of config.toml: wallets, agents and sub-agents.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace dravik {

// A new enumerator needs its spelling in source_from_name, wallet_source_name, kVariants and the
// codec's ts_type; these are separate lists that must stay in step.
enum class WalletSource { File, Keychain, Mnemonic };

std::string_view wallet_source_name(WalletSource source);

struct WalletEntry {
    std::string id;
    std::string name;
    std::string path;
    std::string cluster;
    WalletSource source = WalletSource::File;
    // The struct does not keep this unique across the list, so several wallets can carry the mark;
    // DravikConfig::default_wallet settles it by list order.
    bool is_default = false;

    bool operator==(const WalletEntry&) const = default;

    static constexpr std::string_view record_name = "WalletEntry";
    // A member added to the struct joins the defaulted operator== by itself, but is missing from
    // this tuple until it is listed here.
    static constexpr auto fields() {
        return std::tuple{
            json::field("id", &WalletEntry::id),         json::field("name", &WalletEntry::name),
            json::field("path", &WalletEntry::path),     json::field("cluster", &WalletEntry::cluster),
            json::field("source", &WalletEntry::source), json::field("is_default", &WalletEntry::is_default)};
    }
};

struct AgentEntry {
    std::string name;
    std::optional<std::string> pda;
    std::string owner_wallet_id;
    std::optional<std::string> created_at;
    std::string cluster;

    bool operator==(const AgentEntry&) const = default;

    static constexpr std::string_view record_name = "AgentEntry";
    static constexpr auto fields() {
        return std::tuple{json::field("name", &AgentEntry::name), json::field("pda", &AgentEntry::pda),
                          json::field("owner_wallet_id", &AgentEntry::owner_wallet_id),
                          json::field("created_at", &AgentEntry::created_at),
                          json::field("cluster", &AgentEntry::cluster)};
    }
};

struct SubAgentEntry {
    std::string id;
    std::string parent_wallet_id;
    std::string name;
    std::optional<std::string> description;
    std::string strategy_type;
    std::vector<std::string> tools_allowed;
    // Held as text, not as a number, so code that compares or adds amounts must parse it first.
    std::string max_spend_per_tx;
    bool bg_mode = false;
    bool auto_restart = false;
    std::string created_at;
    std::string ephemeral_pubkey;
    std::uint32_t keystore_index = 0;
    std::optional<std::string> last_delegation_tx;
    std::vector<std::string> delegate_scope;

    bool operator==(const SubAgentEntry&) const = default;

    static constexpr std::string_view record_name = "SubAgentEntry";
    static constexpr auto fields() {
        using S = SubAgentEntry;
        // The keys are string literals, so renaming a member leaves its key unchanged, while
        // editing a literal changes the key itself.
        return std::tuple{json::field("id", &S::id),
                          json::field("parent_wallet_id", &S::parent_wallet_id),
                          json::field("name", &S::name),
                          json::field("description", &S::description),
                          json::field("strategy_type", &S::strategy_type),
                          json::field("tools_allowed", &S::tools_allowed),
                          json::field("max_spend_per_tx", &S::max_spend_per_tx),
                          json::field("bg_mode", &S::bg_mode),
                          json::field("auto_restart", &S::auto_restart),
                          json::field("created_at", &S::created_at),
                          json::field("ephemeral_pubkey", &S::ephemeral_pubkey),
                          json::field("keystore_index", &S::keystore_index),
                          json::field("last_delegation_tx", &S::last_delegation_tx),
                          json::field("delegate_scope", &S::delegate_scope)};
    }
};

}  // namespace dravik

namespace dravik::json {
// Declared next to the enum so that code including this header sees the specialization before it
// converts a WalletEntry; C++ requires that before the first use that would instantiate the
// primary template.
template <>
struct Codec<WalletSource> {
    static constexpr std::string_view ts_type = R"("file" | "keychain" | "mnemonic")";
    static Result<WalletSource, std::string> read(const Value& value, const ReadOptions& options);
    // Gives the plain string form whatever form was read: a source read from {"keychain": {}} is
    // written as "keychain".
    static Ordered write(const WalletSource& source) { return std::string(wallet_source_name(source)); }
};
}  // namespace dravik::json
