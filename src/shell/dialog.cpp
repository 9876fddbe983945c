// The native-dialog plugin: message, ask and confirm boxes and the file dialogs, as GTK dialogs
// that never block the main loop (each answers from its "response" signal).

#include <gtk/gtk.h>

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
void show_message(PluginHost& host, const nlohmann::json& args, std::string ok_label,
                  std::string cancel_label, ipc::Resolver respond) {
    std::string text = string_arg(args, "message");
    std::string title = string_arg(args, "title", host.context->config.product_name);
    ok_label = string_arg(args, "okLabel", ok_label);
    if (!cancel_label.empty()) cancel_label = string_arg(args, "cancelLabel", cancel_label);

    GtkWidget* dialog = gtk_message_dialog_new(
        host.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(string_arg(args, "kind", "info")), GTK_BUTTONS_NONE, "%s", text.c_str());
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

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& entry : *filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(entry, "name", "").c_str());
        if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
            for (const auto& ext : *extensions) {
                if (ext.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void show_file_dialog(PluginHost& host, const nlohmann::json& args, bool save, ipc::Resolver respond) {
    const nlohmann::json& options = options_of(args);
    bool directory = !save && bool_arg(options, "directory", false);
    bool multiple = !save && bool_arg(options, "multiple", false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = string_arg(options, "title", save ? "Salva" : "Apri");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), host.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    std::string default_path = string_arg(options, "defaultPath");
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

}  // namespace

Plugin dialog_plugin() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.script = std::string(dialog_script());
    plugin.install = [](PluginHost& host, IpcRouter& router) {
        router.add_plugin_command("plugin:dialog|message",
                                  [&host](const nlohmann::json& args, ipc::Resolver respond) {
                                      show_message(host, args, "OK", "", std::move(respond));
                                  });
        router.add_plugin_command("plugin:dialog|ask",
                                  [&host](const nlohmann::json& args, ipc::Resolver respond) {
                                      show_message(host, args, "Sì", "No", std::move(respond));
                                  });
        router.add_plugin_command("plugin:dialog|confirm",
                                  [&host](const nlohmann::json& args, ipc::Resolver respond) {
                                      show_message(host, args, "OK", "Annulla", std::move(respond));
                                  });
        router.add_plugin_command("plugin:dialog|open",
                                  [&host](const nlohmann::json& args, ipc::Resolver respond) {
                                      show_file_dialog(host, args, false, std::move(respond));
                                  });
        router.add_plugin_command("plugin:dialog|save",
                                  [&host](const nlohmann::json& args, ipc::Resolver respond) {
                                      show_file_dialog(host, args, true, std::move(respond));
                                  });
    };
    return plugin;
}

}  // namespace dravik::shell
