#pragma once
// The access gate's first screen, put into a page as it is served so that the window shows it
// before the page's scripts have arrived. The export holds each screen's markup in every
// language ("/first-screen/account.html", "/first-screen/login.html": one <template> per
// language); the page's first script shows the stored language's one, and the scripts' first
// render then takes the screen over.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_store.h"

namespace dravik::shell {

struct FirstScreen {
    enum class Kind { Account, Login };
    struct User {
        std::string id;
        std::string display_name;
        bool selected = false;
    };
    Kind kind = Kind::Account;
    std::vector<User> users;  // the login's list, in its order
};

// Where a page takes the screen's templates, and where the login's templates take the users.
inline constexpr std::string_view kFirstScreenMark = "<!--dravik:first-screen-->";
inline constexpr std::string_view kUserOptionsMark = "<!--dravik:user-options-->";

// What the users' options may add to a served page, over all its templates (one per language).
// Names have no length rule: past this the page keeps its loading screen and the pages' own
// render draws the screen, so that a huge name does not make every page it serves huge.
inline constexpr std::size_t kFirstScreenDataLimit = 64 * 1024;

// The page with the screen's templates in place of its mark and the users as options (their
// texts escaped); the page as it was when it has no mark, the export no such screen, or the
// options would pass kFirstScreenDataLimit.
std::string with_first_screen(std::string page, const AssetStore& store, const FirstScreen& screen);

}  // namespace dravik::shell
