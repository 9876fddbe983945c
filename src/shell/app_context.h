#pragma once
// The application context: everything the shell needs before it can open the window. All of it
// is fixed when the application is built; the builder only assembles constants.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/asset_store.h"
#include "util/result.h"

namespace dravik::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // "MAJOR.MINOR.PATCH[-pre][+build]" without leading zeros.
    static Result<SemVer, std::string> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

// An absolute URL split into its parts ("http://localhost:3000/").
struct Url {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // "/" at least

    static Result<Url, std::string> parse(std::string_view text);
};

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a page of the application's own assets
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool javascript_enabled = true;
    bool incognito = false;
};

struct BuildConfig {
    Url dev_url;
    std::string frontend_dist;
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    BuildConfig build;
    std::vector<WindowConfig> windows;
    std::optional<std::string> csp;
    BundleConfig bundle;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::span<const unsigned char> rgba;  // straight RGBA rows
};

struct AppContext {
    AppConfig config;
    AssetStore assets;
    Icon default_window_icon;
    PackageInfo package_info;
    acl::Authority authority;

    const WindowConfig* window(std::string_view label) const;
};

inline constexpr std::string_view kProductName = "Quorvel Dravik";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.quorvel.dravik";
// The pages may reach their own origin, the public Solana RPC endpoints and the two price
// services that the SOL price reads.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' https://api.mainnet-beta.solana.com https://api.devnet.solana.com "
    "https://api.testnet.solana.com wss://api.mainnet-beta.solana.com wss://api.devnet.solana.com "
    "https://price.jup.ag https://api.coingecko.com; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https:; "
    "font-src 'self' data:; "
    // No plugin content, no base that moves relative addresses, no form sent anywhere.
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'none';";

namespace run {
// Builds the application context around the embedded assets. Only the parses of its constant
// URL and version and the resolution of the permission data can fail.
Result<AppContext, std::string> inner(AssetStore assets);
}  // namespace run

}  // namespace dravik::shell
