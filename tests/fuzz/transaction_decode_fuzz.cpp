// Feeds arbitrary bytes to the legacy transaction decoder (what signer_sign_transaction reads).
#include <cstddef>
#include <cstdint>
#include <span>

#include "solana/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = dravik::solana::Transaction::decode(std::span<const std::uint8_t>(data, size));
    if (decoded.is_ok()) (void)decoded.value().serialize();
    return 0;
}
