// A file tool reads what its confirmation card named, or nothing: a hostile model asks for a
// path, something re-points it while the card waits, and the chat service must not get what
// the path leads to after the user's yes.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "chat_support.h"
#include "util/codec.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ChatFixture;
using test::RecordingSink;

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Points `link` at `target` in one step, as a rename does.
void repoint(const fs::path& link, const fs::path& target) {
    const fs::path fresh = link.string() + ".new";
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
}

constexpr const char* kSecret = "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMIK7MDENGbPxRfiCY";

// ~/proj with notes, a secret .env, a link to the notes and a folder link between two folders.
struct Project {
    fs::path root;
    explicit Project(const fs::path& home) : root(home / "proj") {
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        write(root / "notes.txt", "just notes\n");
        write(root / ".env", std::string(kSecret) + "\n");
        write(root / "a" / "notes.txt", "just notes\n");
        write(root / "b" / "notes.txt", std::string(kSecret) + "\n");
        write(root / "b" / "key.pem", std::string(kSecret) + "\n");
        fs::create_symlink(root / "notes.txt", root / "current");
        fs::create_directory_symlink(root / "a", root / "docs");
    }
};

struct Outcome {
    json confirmation;
    json result;
    json requests;
};

// Streams one call of `tool` for `path`; when its card is shown, runs `change` and confirms.
Outcome confirm_after(ChatFixture& f, const std::string& tool, const std::string& path,
                      const std::function<void()>& change) {
    f.peer->queue({test::tool_stream({test::tool_call("t1", tool, json({{"path", path}}).dump())}),
                   test::text_stream({"done"})});
    std::thread user([&] {
        ASSERT_TRUE(f.sink->wait(
            [](const auto& events) { return RecordingSink::count(events, "tool_confirmation") > 0; }));
        change();
        f.invoke("chat_send_tool_confirmation", test::answer_card(f.sink->card("t1"), true));
    });
    f.invoke("chat_send_message_streaming", test::send_input("s", "read it"));
    user.join();
    Outcome outcome;
    outcome.confirmation = f.sink->named("tool_confirmation").at(0).payload;
    for (const auto& event : f.sink->named("chat_stream_event"))
        if (event.payload.contains("toolResults")) outcome.result = event.payload["toolResults"][0];
    outcome.requests = f.peer->requests();
    return outcome;
}

TEST(ConfirmedTarget, AToolReadsWhatTheCardNamedOrRefusesWhenThePathNowLeadsElsewhere) {
    struct Case {
        const char* name;
        const char* tool;
        std::string path;                             // below ~/proj
        std::string shown;                            // what the card names, below the resolved ~/proj
        std::function<void(const fs::path&)> change;  // between the card and the yes
        const char* refusal;                          // none: the read goes through
    };
    const Case cases[] = {
        {"the link re-pointed", "fs.read_file", "current", "notes.txt",
         [](const fs::path& root) { repoint(root / "current", root / ".env"); }, "now leads to"},
        {"a folder link on the way re-pointed", "fs.read_file", "docs/notes.txt", "a/notes.txt",
         [](const fs::path& root) { repoint(root / "docs", root / "b"); }, "now leads to"},
        {"the file replaced by another", "fs.read_file", "current", "notes.txt",
         [](const fs::path& root) {
             write(root / "swap", std::string(kSecret) + "\n");
             fs::rename(root / "swap", root / "notes.txt");
         },
         "no longer what"},
        {"a file made after the card", "fs.read_file", "later.txt", "later.txt",
         [](const fs::path& root) { write(root / "later.txt", std::string(kSecret) + "\n"); },
         "did not exist"},
        {"a listed folder's link re-pointed", "fs.list_dir", "docs", "a",
         [](const fs::path& root) { repoint(root / "docs", root / "b"); }, "now leads to"},
        {"a listed folder replaced", "fs.list_dir", "docs", "a",
         [](const fs::path& root) {
             fs::rename(root / "a", root / "a-old");
             fs::rename(root / "b", root / "a");
         },
         "no longer what"},
        {"nothing changed", "fs.read_file", "current", "notes.txt", [](const fs::path&) {}, nullptr},
        {"nothing changed in a folder", "fs.list_dir", "docs", "a", [](const fs::path&) {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture f;
        ASSERT_TRUE(f.peer);
        const Project project(f.home.path());
        const fs::path resolved = fs::canonical(project.root);
        const auto outcome =
            confirm_after(f, c.tool, (project.root / c.path).string(), [&] { c.change(project.root); });
        EXPECT_EQ(outcome.confirmation["target"], (resolved / c.shown).string());
        ASSERT_EQ(outcome.requests.size(), 2u) << outcome.requests.dump();
        const std::string sent = outcome.requests.dump();
        // What the path led to afterwards never leaves.
        EXPECT_EQ(sent.find("wJalrXUtnFEMI"), std::string::npos) << outcome.result.dump();
        EXPECT_EQ(sent.find("key.pem"), std::string::npos) << outcome.result.dump();
        if (c.refusal == nullptr) {
            EXPECT_EQ(outcome.result["success"], true) << outcome.result.dump();
            continue;
        }
        EXPECT_EQ(outcome.result["success"], false) << outcome.result.dump();
        const std::string error = outcome.result["error"];
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_NE(error.find((resolved / c.shown).string()), std::string::npos) << error;
        // The model reads why.
        EXPECT_EQ(outcome.requests.at(1)["body"]["messages"].back()["content"], error);
    }
}

// A project's deploy keypair and a wallet saved in the home folder, each confirmed by the user:
// the card shows, the yes is given, and no form of either key reaches the chat service.
TEST(ConfirmedTarget, AKeypairFileOutsideTheKeyFoldersIsRefusedAfterTheConfirmation) {
    ASSERT_GE(sodium_init(), 0);
    for (const char* name : {"proj/target/deploy/escrow-keypair.json", "my-wallet.json"}) {
        SCOPED_TRACE(name);
        ChatFixture f;
        ASSERT_TRUE(f.peer);
        std::vector<std::uint8_t> pair(crypto_sign_SECRETKEYBYTES);
        std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_keypair(public_key, pair.data());
        std::string compact = "[";
        for (std::size_t i = 0; i < pair.size(); ++i) compact += (i ? "," : "") + std::to_string(pair[i]);
        compact += "]";
        const fs::path file = f.home.path() / name;
        fs::create_directories(file.parent_path());
        write(file, compact);
        const auto outcome = confirm_after(f, "fs.read_file", file.string(), [] {});
        ASSERT_EQ(outcome.requests.size(), 2u) << outcome.requests.dump();
        EXPECT_EQ(outcome.result["success"], false) << outcome.result.dump();
        EXPECT_NE(outcome.result["error"].get<std::string>().find("holds key material"), std::string::npos);
        const std::string sent = outcome.requests.dump();
        const std::vector<std::uint8_t> seed(pair.begin(), pair.begin() + 32);
        for (const std::string& form : {compact.substr(1, 40), hex_encode(seed), base58_encode(pair),
                                        base64_encode(seed).substr(0, 40)})
            EXPECT_EQ(sent.find(form), std::string::npos) << form;
    }
}

}  // namespace
}  // namespace dravik
