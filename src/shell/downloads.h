#pragma once
// Downloads that the application's own pages start (a blob: link with a download name, such as
// the seed backup): saved owner-only in the user's download folder under the page's name, never
// over an existing file. Every outcome reaches the pages as the event "download_finished", so
// that what they show follows what happened.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/download_event.h"
#include "ipc/reply.h"
#include "util/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace dravik::shell {

// The event every outcome is told by (declared with the bridge, where the event table reads it).
using ipc::DownloadFinished;

// True for a blob: address created by a document of the app's own scheme.
bool is_app_blob(std::string_view uri);

// The user's download folder: XDG's, else ~/Downloads.
std::filesystem::path download_folder();
// The page's suggested name reduced to one plain file name ("download" when nothing is left).
std::string safe_download_name(std::string_view suggested);
// Creates an empty owner-only file of the name in the folder, or of "name (2).ext", "name (3).ext"...
// when that exists; never opens an existing file. The path of the file created.
Result<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                                 std::string_view name);

// Connects the web context's downloads. The sink outlives the context.
void install_downloads(WebKitWebContext* context, std::shared_ptr<ipc::EventSink> events);

}  // namespace dravik::shell
