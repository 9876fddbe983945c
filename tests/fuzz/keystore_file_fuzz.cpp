// Feeds arbitrary text to the keystore file reader: it must refuse or accept, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signer/keystore.h"
#include "signer/types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = dravik::json::parse_text(text);
    if (value.is_error()) return 0;
    auto record = dravik::json::read<dravik::signer::PersistableKeystore>(value.value());
    if (record.is_error()) return 0;
    dravik::signer::Keystore keystore;
    if (keystore.from_persistable(record.value()).is_ok()) (void)keystore.to_file_text();
    return 0;
}
