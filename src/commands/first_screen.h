#pragma once
// Which of the access gate's screens a page opens on, decided from the readings the gate itself
// takes first (user_current, user_list, signer_status), so that the shell can serve the page with
// that screen drawn in (shell/first_screen.h).

#include <optional>

#include "shell/first_screen.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

// The account wizard while there is no account; the login while the signer is not unlocked;
// none once it is (the application itself follows) or when a reading fails.
std::optional<shell::FirstScreen> first_screen(AppState& state);

}  // namespace dravik::commands
