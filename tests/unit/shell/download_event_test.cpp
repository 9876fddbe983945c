/*
 * Checks the exact text in which a finished download is reported, once for a saved file and once
 * for a refused one. A recording sink keeps each event's name and payload in order of emission,
 * and the test compares the whole list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/event.h"
#include "shell/downloads.h"

namespace dravik::shell {
namespace {

struct TextSink : ipc::EventSink {
    std::vector<std::string> texts;
    // dump without an indent writes compact JSON, and the library's default object type keeps its
    // keys sorted, which fixes the member order.
    void emit(std::string_view event, const nlohmann::json& payload) override {
        texts.push_back(std::string(event) + " " + payload.dump());
    }
};

// The page reads these texts: members in key order, `error` null on success, never left out.
TEST(DownloadEvent, PayloadTextsAreExact) {
    TextSink sink;
    ipc::emit(sink, DownloadFinished{"seed.txt", "/home/u/Downloads/seed (2).txt", true, std::nullopt});
    ipc::emit(sink,
              DownloadFinished{"seed.txt", "", false, "only the application's own pages may save files"});
    EXPECT_EQ(
        sink.texts,
        (std::vector<std::string>{
            R"(download_finished {"error":null,"name":"seed.txt","ok":true,"path":"/home/u/Downloads/seed (2).txt"})",
            R"(download_finished {"error":"only the application's own pages may save files","name":"seed.txt","ok":false,"path":""})"}));
}

}  // namespace
}  // namespace dravik::shell
