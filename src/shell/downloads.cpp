#include "shell/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ipc/event.h"
#include "shell/asset_server.h"
#include "util/files.h"
#include "util/log.h"

namespace dravik::shell {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::shell"};

constexpr int kNameAttempts = 100;

// What one download needs until it ends; freed with the download's last signal handler.
struct Transfer {
    std::shared_ptr<ipc::EventSink> events;
    std::string name;
    std::filesystem::path path;
    std::string error;
    bool refused = false;
};

void report(const Transfer& transfer, bool ok) {
    ipc::emit(*transfer.events, DownloadFinished{transfer.name, transfer.path.string(), ok,
                                                 ok ? std::nullopt : std::optional(transfer.error)});
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    transfer->name = safe_download_name(suggested ? suggested : "");
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!is_app_blob(uri ? uri : "")) {
        transfer->refused = true;
        transfer->error = "only the application's own pages may save files";
        logger()->warn("refused a download of {}", quote_text(uri ? uri : ""));
        webkit_download_cancel(download);
        return TRUE;
    }
    auto reserved = reserve_download_file(download_folder(), transfer->name);
    if (reserved.is_error()) {
        transfer->refused = true;
        transfer->error = reserved.error();
        logger()->warn("could not save the download {}: {}", quote_text(transfer->name), reserved.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    transfer->path = reserved.release_value();
    // The empty owner-only file made above is the one to fill; no other file is ever replaced.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, transfer->path.c_str());
    return TRUE;
}

void on_created_destination(WebKitDownload*, gchar*, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    ::chmod(transfer->path.c_str(), kPrivateFileMode);
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    if (transfer->error.empty())
        transfer->error = error && error->message ? error->message : "download failed";
    if (!transfer->path.empty()) {
        std::error_code ec;
        std::filesystem::remove(transfer->path, ec);
    }
    transfer->refused = true;
}

void on_finished(WebKitDownload*, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    if (!transfer->refused) {
        ::chmod(transfer->path.c_str(), kPrivateFileMode);
        logger()->info("Saved download {}", quote_path(transfer->path));
    }
    report(*transfer, !transfer->refused);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* events = static_cast<std::shared_ptr<ipc::EventSink>*>(data);
    auto* transfer = new Transfer{*events, {}, {}, {}, false};
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
    g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), transfer);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
    g_signal_connect_data(
        download, "finished", G_CALLBACK(on_finished), transfer,
        [](gpointer p, GClosure*) { delete static_cast<Transfer*>(p); }, static_cast<GConnectFlags>(0));
}

}  // namespace

bool is_app_blob(std::string_view uri) {
    const std::string prefix = "blob:" + std::string(kAppOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix;
}

std::filesystem::path download_folder() {
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (xdg != nullptr && *xdg != '\0') return xdg;
    return home_dir() / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
    // The last path component only, without control characters.
    if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    std::string name;
    for (unsigned char c : suggested)
        if (c >= 0x20 && c != 0x7f) name += static_cast<char>(c);
    while (!name.empty() && name.front() == '.') name.erase(name.begin());
    return name.empty() ? "download" : name;
}

Result<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                                 std::string_view name) {
    DRAVIK_TRY(ensure_dir(folder, 0700));
    const std::filesystem::path plain(name);
    const std::string stem = plain.stem().string();
    const std::string extension = plain.extension().string();
    for (int n = 1; n <= kNameAttempts; ++n) {
        const auto candidate =
            folder / (n == 1 ? std::string(name) : stem + " (" + std::to_string(n) + ")" + extension);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0) {
            ::fchmod(fd, kPrivateFileMode);
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return fail(std::string(std::strerror(errno)));
    }
    return fail("too many files named like " + std::string(name));
}

void install_downloads(WebKitWebContext* context, std::shared_ptr<ipc::EventSink> events) {
    auto* held = new std::shared_ptr<ipc::EventSink>(std::move(events));
    g_signal_connect_data(
        context, "download-started", G_CALLBACK(on_download_started), held,
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<ipc::EventSink>*>(p); },
        static_cast<GConnectFlags>(0));
}

}  // namespace dravik::shell
