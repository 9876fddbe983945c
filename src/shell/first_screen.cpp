#include "shell/first_screen.h"

namespace dravik::shell {
namespace {

// The list box's first entry, as the pages render it while no user is chosen yet.
constexpr std::string_view kNoUserOption = R"(<option value="" disabled="">)";
constexpr std::string_view kNoUserChosen = R"(<option value="" disabled="" selected="">)";

// A display name comes from config.toml: as text, never as markup.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::size_t count_of(std::string_view text, std::string_view mark) {
    std::size_t count = 0;
    for (auto at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + mark.size()))
        ++count;
    return count;
}

void replace_all(std::string& text, std::string_view mark, std::string_view with) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
}

}  // namespace

std::string with_first_screen(std::string page, const AssetStore& store, const FirstScreen& screen) {
    const auto at = page.find(kFirstScreenMark);
    if (at == std::string::npos) return page;
    auto templates = store.get(screen.kind == FirstScreen::Kind::Login ? "/first-screen/login.html"
                                                                       : "/first-screen/account.html");
    if (!templates) return page;
    if (screen.kind == FirstScreen::Kind::Login) {
        std::string options;
        bool chosen = false;
        const std::size_t places = count_of(*templates, kUserOptionsMark);
        for (const auto& user : screen.users) {
            chosen = chosen || user.selected;
            // Its escape is no shorter: a name past the limit as it is is never copied out.
            if ((options.size() + user.id.size() + user.display_name.size()) * places > kFirstScreenDataLimit)
                return page;
            options += "<option value=\"" + escaped(user.id) + "\"" +
                       (user.selected ? " selected=\"\"" : "") + ">" + escaped(user.display_name) +
                       "</option>";
        }
        if (options.size() * places > kFirstScreenDataLimit) return page;
        replace_all(*templates, kUserOptionsMark, options);
        // Without a chosen user the list box shows its first entry, as the pages' own render does.
        if (!chosen) replace_all(*templates, kNoUserOption, kNoUserChosen);
    }
    page.replace(at, kFirstScreenMark.size(), *templates);
    return page;
}

}  // namespace dravik::shell
