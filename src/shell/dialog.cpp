// The native-dialog plugin: message, ask and confirm boxes and the file dialogs, as GTK dialogs
// that never block the main loop (each answers from its "response" signal).

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/page_injections.h"
#include "shell/plugin.h"
#include "util/json_text.h"

namespace dravik::shell {
namespace {

// The options of open and save arrive under "options" or as the argument object itself.
const nlohmann::json& options_of(const nlohmann::json& args) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
    return args;
}

// message, ask and confirm: each text falls back to the box's own when absent.
struct MessageArgs {
    std::optional<std::string> message;
    std::optional<std::string> title;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
    std::optional<std::string> kind;  // "info", "warning" or "error"

    static constexpr std::string_view record_name = "MessageArgs";
    static constexpr auto fields() {
        using M = MessageArgs;
        return std::tuple{json::field("message", &M::message), json::field("title", &M::title),
                          json::field("okLabel", &M::ok_label), json::field("cancelLabel", &M::cancel_label),
                          json::field("kind", &M::kind)};
    }
};

struct FileFilterArgs {
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> extensions;

    static constexpr std::string_view record_name = "FileFilterArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("name", &FileFilterArgs::name),
                          json::field("extensions", &FileFilterArgs::extensions)};
    }
};

// open and save; directory and multiple are open's.
struct FileDialogArgs {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::optional<bool> directory;
    std::optional<bool> multiple;
    std::optional<std::vector<FileFilterArgs>> filters;

    static constexpr std::string_view record_name = "FileDialogArgs";
    static constexpr auto fields() {
        using F = FileDialogArgs;
        return std::tuple{json::field("title", &F::title), json::field("defaultPath", &F::default_path),
                          json::field("directory", &F::directory), json::field("multiple", &F::multiple),
                          json::field("filters", &F::filters)};
    }
};

GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

struct Pending {
    ipc::Resolver respond;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    pending->respond(ipc::Reply::success(accepted ? "true" : "false"));
}

// One box with an OK button, or two buttons when cancel_label is given. Answers true for OK.
void show_message(PluginHost& host, const MessageArgs& args, std::string ok_label, std::string cancel_label,
                  ipc::Resolver respond) {
    std::string text = args.message.value_or("");
    std::string title = args.title.value_or(host.context->config.product_name);
    ok_label = args.ok_label.value_or(ok_label);
    if (!cancel_label.empty()) cancel_label = args.cancel_label.value_or(cancel_label);

    GtkWidget* dialog = gtk_message_dialog_new(
        host.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(args.kind.value_or("info")), GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (!cancel_label.empty())
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Pending{std::move(respond)});
    gtk_widget_show(dialog);
}

struct FileRequest {
    ipc::Resolver respond;
    bool multiple = false;
    bool save = false;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileRequest> request(static_cast<FileRequest*>(data));
    nlohmann::json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        std::vector<std::string> paths;
        for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
        if (request->multiple)
            result = paths;
        else if (!paths.empty())
            result = paths.front();
    }
    g_object_unref(dialog);
    request->respond(ipc::Reply::success(json_text(result)));
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilterArgs>& filters) {
    for (const auto& entry : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.value_or("").c_str());
        for (const auto& ext : entry.extensions.value_or(std::vector<std::string>{}))
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void show_file_dialog(PluginHost& host, const FileDialogArgs& options, bool save, ipc::Resolver respond) {
    bool directory = !save && options.directory.value_or(false);
    bool multiple = !save && options.multiple.value_or(false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.title.value_or(save ? "Salva" : "Apri");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), host.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.filters) add_filters(chooser, *options.filters);
    std::string default_path = options.default_path.value_or("");
    if (!default_path.empty()) {
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        } else if (save) {
            gchar* dir = g_path_get_dirname(default_path.c_str());
            gchar* name = g_path_get_basename(default_path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, name);
            g_free(dir);
            g_free(name);
        } else {
            gtk_file_chooser_set_filename(chooser, default_path.c_str());
        }
    }
    auto* request = new FileRequest{std::move(respond), multiple, save};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// open and save read their options (options_of) as FileDialogArgs.
void add_file_command(PluginHost& host, IpcRouter& router, const char* key, bool save) {
    std::string command = save ? "save" : "open";
    router.add_plugin_command(key, [&host, save, command](const nlohmann::json& args, ipc::Resolver respond) {
        auto options = read_plugin_args<FileDialogArgs>(options_of(args), command);
        if (options.is_error()) {
            respond(ipc::Reply::failure_text(options.error()));
            return;
        }
        show_file_dialog(host, options.value(), save, std::move(respond));
    });
}

}  // namespace

Plugin dialog_plugin() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.script = std::string(dialog_script());
    plugin.install = [](PluginHost& host, IpcRouter& router) {
        add_plugin_command<MessageArgs>(router, "plugin:dialog|message",
                                        [&host](MessageArgs args, ipc::Resolver respond) {
                                            show_message(host, args, "OK", "", std::move(respond));
                                        });
        add_plugin_command<MessageArgs>(router, "plugin:dialog|ask",
                                        [&host](MessageArgs args, ipc::Resolver respond) {
                                            show_message(host, args, "Sì", "No", std::move(respond));
                                        });
        add_plugin_command<MessageArgs>(router, "plugin:dialog|confirm",
                                        [&host](MessageArgs args, ipc::Resolver respond) {
                                            show_message(host, args, "OK", "Annulla", std::move(respond));
                                        });
        add_file_command(host, router, "plugin:dialog|open", false);
        add_file_command(host, router, "plugin:dialog|save", true);
    };
    return plugin;
}

}  // namespace dravik::shell
