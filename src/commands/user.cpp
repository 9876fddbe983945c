#include "commands/user.h"

namespace dravik::commands {

Result<std::nullptr_t, DravikError> user_add_wallet(AppState&) {
    return fail(DravikError::internal("HD wallet derivation non ancora implementata"));
}

}  // namespace dravik::commands
