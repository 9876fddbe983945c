#pragma once
// Which of the access gate's screens a page opens on, decided from the readings the gate itself
// takes first (user_current, user_list, signer_status), so that the shell can serve the page with
// that screen drawn in (run() hands it over as the shell's own record, shell/first_screen.h).

#include <optional>
#include <string>
#include <vector>

namespace dravik {
struct AppState;
}

namespace dravik::commands {

struct GateScreen {
    struct User {
        std::string id;
        std::string display_name;
        bool active = false;
    };
    bool login = false;       // else the account wizard
    std::vector<User> users;  // the login's list, in its order
};

// The account wizard while there is no account; the login while the signer is not unlocked;
// none once it is (the application itself follows) or when a reading fails.
std::optional<GateScreen> first_screen(AppState& state);

}  // namespace dravik::commands
