/*
 * Parses version and URL texts strictly and assembles the application context from compiled-in
 * constants. run::inner fills the configuration first, because the package data copies its name
 * and version from there, then resolves the plugin permissions and moves the parts into one
 * AppContext. The first parse or resolution that fails ends the build with its error text, so no
 * half-filled context reaches the caller.
 */
#include "shell/app_context.h"

#include <charconv>

namespace dravik::shell {
namespace {

Result<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view whole) {
    std::uint64_t value = 0;
    // A lone "0" is a valid part, but "01" is refused, as is the empty middle part of "1..2".
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
        return fail("invalid version `" + std::string(whole) + "`");
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit without reporting an error, so "3x" gives 3 with end
    // short of the text; comparing end refuses it. A value beyond 64 bits is reported in ec.
    if (ec != std::errc() || end != part.data() + part.size())
        return fail("invalid version `" + std::string(whole) + "`");
    return value;
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    // Starting as if a dot had just been read lets the doubled-dot test refuse a leading dot too:
    // "rc.1" passes, ".rc" and "rc..1" do not. A trailing dot is caught by the return.
    char previous = '.';
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                  c == '.';
        if (!ok || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return previous != '.';
}

}  // namespace

Result<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer version;
    std::string_view rest = text;
    // The build part is cut first because it may itself hold a dash: "1.0.0+a-b" has build "a-b"
    // and no pre-release. "1.2.3-rc.1+5" splits into build "5", pre-release "rc.1" and "1.2.3" for
    // the numbers.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(version.build)) return fail("invalid version `" + std::string(text) + "`");
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(version.pre_release))
            return fail("invalid version `" + std::string(text) + "`");
        rest = rest.substr(0, dash);
    }
    auto first = rest.find('.');
    // A missing first dot carries over as npos, so the next check needs to test only second. Past
    // it both positions are real and the substr arithmetic below holds.
    auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos)
        return fail("invalid version `" + std::string(text) + "`");
    version.major = DRAVIK_TRY(parse_number(rest.substr(0, first), text));
    version.minor = DRAVIK_TRY(parse_number(rest.substr(first + 1, second - first - 1), text));
    version.patch = DRAVIK_TRY(parse_number(rest.substr(second + 1), text));
    return version;
}

std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

Result<Url, std::string> Url::parse(std::string_view text) {
    auto bad = [&] { return fail("invalid URL `" + std::string(text) + "`"); };
    auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return bad();
    Url url;
    url.scheme = std::string(text.substr(0, colon));
    for (char c : url.scheme) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return bad();
    }
    std::string_view rest = text.substr(colon + 3);
    // With no slash, substr takes everything left as the authority and the path becomes "/".
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // "localhost:3000" gives port 3000 and leaves "localhost" as the host. A colon without digits,
    // or a number above 65535, is refused rather than ignored.
    if (auto port = authority.rfind(':'); port != std::string_view::npos) {
        std::uint16_t value = 0;
        auto digits = authority.substr(port + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return bad();
        url.port = value;
        authority = authority.substr(0, port);
    }
    if (authority.empty()) return bad();
    url.host = std::string(authority);
    return url;
}

// Returns the first window with this label, or null. The pointer refers into config.windows, so it
// is valid only while that list stays unchanged and alive.
const WindowConfig* AppContext::window(std::string_view label) const {
    for (const auto& w : config.windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

namespace run {

Result<AppContext, std::string> inner(AssetStore assets) {
    AppConfig config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);

    // Label and page keep their defaults, "main" and "index.html". The permission capability is
    // written for window "main", so a new label has to be changed there as well.
    WindowConfig main;
    main.title = config.product_name;
    main.width = 1280;
    main.height = 800;
    main.min_width = 800;
    main.min_height = 600;
    main.center = true;
    config.windows.push_back(main);

    config.csp = std::string(kContentSecurityPolicy);
    config.build.dev_url = DRAVIK_TRY(Url::parse("http://localhost:3000/"));
    config.build.frontend_dist = "../out";
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};

    PackageInfo package;
    package.name = config.product_name;
    package.version = DRAVIK_TRY(SemVer::parse(config.version));
    package.authors = "you";
    package.description = "Desktop app";
    package.crate_name = "quorvel-dravik";

    auto manifests = acl::plugin_manifests();
    auto table = DRAVIK_TRY(acl::resolve(manifests, {acl::main_capability()}));

    // The manifests may be moved only now, after resolve has read them.
    return AppContext{std::move(config), assets,
                      Icon{generated::kIconWidth, generated::kIconHeight, generated::kDefaultIconRgba},
                      std::move(package), acl::Authority(std::move(manifests), std::move(table))};
}

}  // namespace run
}  // namespace dravik::shell
