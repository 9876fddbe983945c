#include "shell/single_instance.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "shell/app_context.h"
#include "shell/gref.h"
#include "util/codec.h"
#include "util/log.h"
#include "util/sha256.h"
#include "util/utf8.h"

namespace dravik::shell {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::shell"};

// Digits of the folder's digest in an instance's name: 64 bits, no two folders of one bus alike.
constexpr std::size_t kFolderDigestHex = 16;
constexpr std::string_view kFolderMark = ".h";
// The desktop's application interface (freedesktop Desktop Entry, D-Bus activation), which a
// registered GApplication exports beside its own.
constexpr const char* kDesktopApplicationInterface = "org.freedesktop.Application";
// What the launch that asks passes on for focus: the startup notification of X11, the
// activation token of Wayland.
constexpr std::array<std::pair<const char*, const char*>, 2> kActivationEnvironment{{
    {"DESKTOP_STARTUP_ID", "desktop-startup-id"},
    {"XDG_ACTIVATION_TOKEN", "activation-token"},
}};

using VariantRef = GHandle<GVariant, g_variant_unref>;

// GApplication's object path for an id: "/" and the id, dots as slashes, dashes as underscores.
std::string object_path(const std::string& application_id) {
    std::string path = "/" + application_id;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

}  // namespace

std::string application_id(const std::filesystem::path& config_folder,
                           const std::filesystem::path& own_folder) {
    auto normal = [](const std::filesystem::path& folder) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(folder, ec);
        if (ec) absolute = folder;
        auto canonical = std::filesystem::weakly_canonical(absolute, ec);
        auto normal = (ec ? absolute : canonical).lexically_normal();
        // A trailing separator names the same folder.
        return normal.has_filename() ? normal : normal.parent_path();
    };
    const auto folder = normal(config_folder);
    if (!own_folder.empty() && folder == normal(own_folder)) return std::string(kIdentifier);
    const auto digest = sha256(std::string_view(folder.native()));
    return std::string(kIdentifier) + std::string(kFolderMark) +
           hex_encode(digest).substr(0, kFolderDigestHex);
}

Presented present_running_instance(const std::string& application_id, std::chrono::milliseconds timeout) {
    GErrorOwner error;
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        logger()->debug("no session bus: {}", error ? error->message : "");
        return Presented::NoSessionBus;
    }
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
    for (const auto& [variable, key] : kActivationEnvironment) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0' && is_valid_utf8(value))
            g_variant_builder_add(&platform, "{sv}", key, g_variant_new_string(value));
    }
    const std::string path = object_path(application_id);
    auto reply = VariantRef::adopt(g_dbus_connection_call_sync(
        bus.get(), application_id.c_str(), path.c_str(), kDesktopApplicationInterface, "Activate",
        g_variant_new("(a{sv})", &platform), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1)), nullptr,
        error.out()));
    if (!reply) {
        logger()->debug("{} did not answer: {}", application_id, error ? error->message : "");
        return Presented::NoAnswer;
    }
    return Presented::Yes;
}

void show_launch_refusal(std::string_view text, bool automation) {
    if (automation || !gtk_init_check(nullptr, nullptr)) return;
    const std::string product(kProductName);
    const std::string detail(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s cannot start", product.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), product.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(dialog), std::string(kIdentifier).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the display see the dialog go before the process ends.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace dravik::shell
