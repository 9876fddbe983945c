#include "solana/pubkey.h"

namespace dravik::solana {

namespace {

Pubkey builtin(std::string_view text) {
    // A built-in text that does not parse is a programming error caught by the tests.
    auto parsed = Pubkey::from_base58(text);
    return parsed.is_ok() ? parsed.value() : Pubkey{};
}

}  // namespace

Pubkey system_program_id() {
    return Pubkey{};
}

Pubkey token_program_id() {
    static const Pubkey id = builtin("TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
    return id;
}

Pubkey token_metadata_program_id() {
    static const Pubkey id = builtin("metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s");
    return id;
}

}  // namespace dravik::solana
