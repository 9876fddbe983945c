// Feeds arbitrary text to the JSON parser and the record readers the pages and files go through.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/config.h"
#include "config/config.h"
#include "registry/agents_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = dravik::json::parse_text(text);
    if (value.is_error()) return 0;
    (void)dravik::json::read<dravik::UpdateConfigRequest>(value.value());
    (void)dravik::json::read<dravik::DravikConfig>(value.value());
    (void)dravik::json::read<dravik::sidecar::SidecarConfig>(value.value());
    if (auto agents = dravik::registry::parse_agents_file(text))
        (void)dravik::registry::write_agents_file(*agents);
    return 0;
}
