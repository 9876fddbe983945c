// Includes along edges between folders that the folders' uses do not declare: each EDGE_CASE
// value is one, compiled as a source of the folder its test names. EDGE_CASE 0 includes only what
// the signer's uses reach, and must compile.

#if EDGE_CASE == 0
#include "json/record.h"
#include "signer/keystore.h"
#include "solana/keypair.h"
#elif EDGE_CASE == 1
// The state holds the signer; the signer never reads the state.
#include "state/app_state.h"
#elif EDGE_CASE == 2
// The shell carries the dispatcher's replies; the dispatcher never reaches up for the shell.
#include "shell/event_hub.h"
#endif

namespace dravik {

int undeclared_edge_case() {
    return EDGE_CASE;
}

}  // namespace dravik
