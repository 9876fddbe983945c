#pragma once
// Which keypair a command signs with, chosen from the application's state: the unlocked
// keystore's, else a copy of the loaded wallet's. The locks are held only while a key is copied.

#include <optional>
#include <string_view>
#include <vector>

#include "error/dravik_error.h"
#include "solana/keypair.h"
#include "state/forward.h"
#include "util/result.h"

namespace dravik::commands {

// The keypair a chain command signs with, else a signer error with none_text.
Result<solana::Keypair, DravikError> take_signing_keypair(AppState& state, std::string_view none_text);
// The loaded wallet's keypair, rebuilt from its 64 bytes, if one is loaded.
Result<std::optional<solana::Keypair>, DravikError> copy_loaded_wallet(AppState& state);
// The keys whose agents the application shows: the unlocked keystore's and the loaded
// wallet's, each once.
std::vector<solana::Pubkey> agent_owner_keys(AppState& state);

}  // namespace dravik::commands
