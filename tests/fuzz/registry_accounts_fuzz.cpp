// Feeds arbitrary bytes to the readers of the registry's accounts (agent, stats, stake, escrow),
// which read data that any endpoint may send. Decoded texts must always be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "registry/accounts.h"
#include "registry/unicode.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravik;
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto agent = registry::decode_agent_account(bytes); agent.is_ok()) {
        if (!is_valid_utf8(agent->name) || !is_valid_utf8(agent->description)) std::abort();
        for (const auto& protocol : agent->protocols)
            if (!is_valid_utf8(protocol)) std::abort();
    }
    if (!is_valid_utf8(registry::utf8_lossy(bytes))) std::abort();
    (void)registry::decode_stats(bytes);
    (void)registry::decode_stats(bytes, registry::kStatsSizeWithoutReputation);
    (void)registry::decode_stake(bytes);
    (void)registry::is_active_escrow(bytes);
    return 0;
}
