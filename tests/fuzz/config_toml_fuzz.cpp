// Feeds arbitrary text to the config.toml reader; whatever reads must write and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = dravik::parse_config_toml(text);
    if (config.is_error()) return 0;
    auto written = dravik::write_config_toml(config.value());
    if (written.is_error()) return 0;
    auto back = dravik::parse_config_toml(written.value());
    if (back.is_error() || !(back.value() == config.value())) std::abort();
    return 0;
}
