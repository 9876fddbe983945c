#include "commands/first_screen.h"

#include "commands/signer.h"
#include "commands/user.h"
#include "state/app_state.h"

namespace dravik::commands {

// The same rule as the gate's (web/src/gate/WalletGuard.tsx, decideGate): should the two ever
// differ, the pages' first render draws its own screen over this one.
std::optional<GateScreen> first_screen(AppState& state) {
    auto users = user_list(state);
    auto current = user_current(state);
    auto signer = signer_status(state);
    if (users.is_error() || current.is_error() || signer.is_error()) return std::nullopt;
    if (users.value().empty()) return GateScreen{};
    const std::string& status = signer.value().status;
    if (status != "uninitialized" && status != "locked") return std::nullopt;
    GateScreen login{true, {}};
    const auto& active = current.value().active_user;
    // The only account is chosen as it is (after a logout none is active).
    const bool only = users.value().size() == 1;
    for (const auto& user : users.value())
        login.users.push_back(GateScreen::User{user.id, user.display_name,
                                               only || (active.has_value() && active->id == user.id)});
    return login;
}

}  // namespace dravik::commands
