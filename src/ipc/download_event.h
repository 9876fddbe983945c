#pragma once
// The shell's one event to the pages: a download the pages started ended, saved or refused. It is
// declared here rather than in shell/ because the event table (commands/) lists it and the shell
// is out of that folder's reach.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace dravik::ipc {

// "download_finished": where a file the page offered went, or why it was not saved.
struct DownloadFinished {
    std::string name;
    std::string path;  // empty when nothing was saved
    bool ok = false;
    std::optional<std::string> error;  // null on success

    static constexpr std::string_view record_name = "DownloadFinished";
    static constexpr std::string_view event_name = "download_finished";
    static constexpr auto fields() {
        return std::tuple{
            json::field("name", &DownloadFinished::name), json::field("path", &DownloadFinished::path),
            json::field("ok", &DownloadFinished::ok), json::field("error", &DownloadFinished::error)};
    }
};

}  // namespace dravik::ipc
