#include "context/file_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "app_harness.h"
#include "commands/chat_tools.h"

namespace dravik::context {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> child_names(const FileTreeNode& node) {
    std::vector<std::string> names;
    for (const auto& child : node.children) names.push_back(child.name);
    return names;
}

const Fence kNoFence({});

TEST(FileTree, NamesOrderAndSkips) {
    TempHome home;
    const fs::path root = home.path() / "project";
    fs::create_directories(root / "node_modules" / "x");
    fs::create_directories(root / "targets");
    fs::create_directories(root / ".git");
    for (const char* name : {"b", "A", "a", ".env", "target"}) write(root / name, "x");
    auto tree = read_file_tree(root.string(), kNoFence);
    ASSERT_TRUE(tree.is_ok());
    ASSERT_TRUE(tree.value());
    const FileTreeNode& node = *tree.value();
    EXPECT_EQ(node.name, "project");
    EXPECT_TRUE(node.is_dir);
    EXPECT_EQ(child_names(node), (std::vector<std::string>{"A", "a", "b", "targets"}));
    EXPECT_EQ(node.children[0].path, root.string() + "/A");
    EXPECT_EQ(to_json(node.children[0]).dump(),
              R"({"children":[],"isDir":false,"name":"A","path":")" + root.string() + R"(/A"})");
    // The root itself is never skipped by name.
    auto modules = read_file_tree((root / "node_modules").string(), kNoFence);
    EXPECT_EQ(child_names(*modules.value()), (std::vector<std::string>{"x"}));
    // Paths without a last name, or that cannot be read, give no node.
    for (const std::string& path :
         {std::string("/"), std::string("."), root.string() + "/..", root.string() + "/missing"})
        EXPECT_FALSE(read_file_tree(path, kNoFence).value()) << path;
    EXPECT_EQ(read_file_tree(root.string() + "/", kNoFence).value()->name, "project");
}

TEST(FileTree, HundredChildrenPerFolderAndBoundedWalks) {
    TempHome home;
    const fs::path root = home.path() / "many";
    fs::create_directories(root);
    for (int i = 0; i < 150; ++i) write(root / ("f" + std::to_string(1000 + i)), "");
    auto tree = read_file_tree(root.string(), kNoFence);
    ASSERT_EQ(tree.value()->children.size(), 100u);
    EXPECT_EQ(tree.value()->children.front().name, "f1000");
    EXPECT_EQ(tree.value()->children.back().name, "f1099");
    // A link back to an ancestor ends instead of recursing.
    fs::create_directories(root / "d");
    fs::create_directory_symlink(root, root / "d" / "loop");
    auto looped = read_file_tree(root.string(), kNoFence);
    ASSERT_TRUE(looped.value());
    const FileTreeNode* d = nullptr;
    for (const auto& child : looped.value()->children)
        if (child.name == "d") d = &child;
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->children.size(), 1u);
    EXPECT_TRUE(d->children[0].is_dir);
    EXPECT_EQ(d->children[0].path, root.string() + "/d/loop");
    EXPECT_TRUE(d->children[0].children.empty());
    Limits few;
    few.max_entries = 10;
    EXPECT_LE(read_file_tree(root.string(), kNoFence, few).value()->children.size(), 10u);
    Limits shallow;
    shallow.max_depth = 1;
    auto top = read_file_tree(root.string(), kNoFence, shallow);
    for (const auto& child : top.value()->children) EXPECT_TRUE(child.children.empty());
}

TEST(FileContents, LinesTailsAndErrors) {
    TempHome home;
    auto lines = [](int count, const char* ending) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += "line" + std::to_string(i) + ending;
        return text;
    };
    const fs::path dir = home.path();
    write(dir / "200", lines(200, "\n"));
    write(dir / "201", lines(201, "\n"));
    write(dir / "crlf", lines(3, "\r\n"));
    write(dir / "bad", "ok\xff\n");
    auto read = [&](const char* name, std::size_t max) {
        return read_file_contents((dir / name).string(), max, kNoFence);
    };
    EXPECT_EQ(read("200", 200).value(), lines(200, "\n"));
    EXPECT_EQ(read("201", 200).value(),
              lines(200, "\n").substr(0, lines(200, "\n").size() - 1) + "\n// ... 1 more lines");
    EXPECT_EQ(read("crlf", 3).value(), lines(3, "\r\n"));
    EXPECT_EQ(read("crlf", 2).value(), "line1\nline2\n// ... 1 more lines");
    EXPECT_EQ(read("crlf", 0).value(), "\n// ... 3 more lines");
    EXPECT_EQ(read("bad", 10).error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(read("missing", 10).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file_contents(dir.string(), 10, kNoFence).error(), "Is a directory (os error 21)");
    ::mkfifo((dir / "pipe").c_str(), 0600);
    EXPECT_NE(read("pipe", 10).error().find("not a regular file"), std::string::npos);
    // Only what the reply keeps is read: a huge file gives its first lines and a bounded count.
    Limits small;
    small.max_scanned_bytes = 1000;
    write(dir / "long", lines(1000, "\n"));
    auto cut = read_file_contents((dir / "long").string(), 2, kNoFence, small);
    EXPECT_EQ(cut.value().substr(0, 12), "line1\nline2\n");
    EXPECT_NE(cut.value().find("// ... at least "), std::string::npos);
    Limits tiny_keep;
    tiny_keep.max_kept_bytes = 8;
    EXPECT_EQ(read_file_contents((dir / "200").string(), 200, kNoFence, tiny_keep).value(),
              "line1\nli\n// ... cut at 8 bytes");
}

TEST(FileContext, TheFenceRefusesTheConfigurationFolderAndSystemFolders) {
    TempHome home;
    const fs::path config = home.config_dir();
    fs::create_directories(config);
    write(config / "master_keystore.dat", "secret");
    fs::create_directories(home.path() / "work");
    fs::create_directory_symlink(config, home.path() / "work" / "sneaky");
    write(home.path() / "work" / "ok.txt", "fine");
    const Fence fence = Fence::standard();
    for (const std::string& path :
         {(config / "master_keystore.dat").string(),
          (home.path() / "work/sneaky/master_keystore.dat").string(),
          (home.path() / ".config/quorvel-dravik/../quorvel-dravik/master_keystore.dat").string(),
          std::string("/proc/self/environ"), std::string("/sys/kernel/notes"), std::string("/dev/zero")}) {
        auto read = read_file_contents(path, 200, fence);
        ASSERT_TRUE(read.is_error()) << path;
        EXPECT_NE(read.error().find("Access denied"), std::string::npos) << path;
    }
    EXPECT_EQ(read_file_contents((home.path() / "work/ok.txt").string(), 200, fence).value(), "fine");
    EXPECT_TRUE(read_file_tree(config.string(), fence).is_error());
    EXPECT_TRUE(read_file_tree("/proc", fence).is_error());
    // Inside a walk the fenced folder is left out.
    auto tree = read_file_tree((home.path() / "work").string(), fence);
    EXPECT_EQ(child_names(*tree.value()), (std::vector<std::string>{"ok.txt"}));
}

TEST(FileTree, EveryEntryIsReadBeforeTheSortAndAWalkCutByItsBoundSaysSo) {
    TempHome home;
    const fs::path root = home.path() / "six";
    fs::create_directories(root);
    char name[8];
    for (int i = 0; i < 6000; ++i) {
        std::snprintf(name, sizeof name, "n%04d", i);
        write(root / name, "");
    }
    auto tree = read_file_tree(root.string(), kNoFence);
    const auto names = child_names(*tree.value());
    ASSERT_EQ(names.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        std::snprintf(name, sizeof name, "n%04d", i);
        EXPECT_EQ(names[static_cast<std::size_t>(i)], name);
    }
    EXPECT_FALSE(tree.value()->note);
    EXPECT_FALSE(to_json(*tree.value()).contains("note"));
    // The bound is on the work of the whole walk, and a cut result says so.
    Limits few;
    few.max_entries = 1000;
    auto cut = read_file_tree(root.string(), kNoFence, few);
    ASSERT_TRUE(cut.value()->note);
    EXPECT_NE(cut.value()->note->find("stopped after reading 1000"), std::string::npos);
    EXPECT_EQ(to_json(*cut.value())["note"], *cut.value()->note);
}

// Shell and interpreter histories, each one file.
constexpr std::string_view kHistories[] = {
    ".bash_history",     ".zsh_history",  ".local/share/fish/fish_history",
    ".python_history",   ".psql_history", ".mysql_history",
    ".node_repl_history"};

// The stores that are one file rather than a folder.
const std::set<std::string_view> kFileStores = [] {
    std::set<std::string_view> stores = {".vault-token",
                                         ".netrc",
                                         ".git-credentials",
                                         ".config/git/credentials",
                                         ".pgpass",
                                         ".npmrc",
                                         ".pypirc",
                                         ".cargo/credentials",
                                         ".cargo/credentials.toml",
                                         ".bitcoin/wallet.dat",
                                         ".bitcoin/testnet3/wallet.dat",
                                         ".s3cfg",
                                         ".my.cnf",
                                         ".config/containers/auth.json",
                                         ".gem/credentials",
                                         ".config/hub",
                                         ".gradle/gradle.properties",
                                         ".m2/settings.xml",
                                         ".m2/settings-security.xml"};
    stores.insert(std::begin(kHistories), std::end(kHistories));
    return stores;
}();

// A temporary HOME whose key folders and credential stores each hold one secret (a folder a file
// "key", a file store itself), and a work folder beside them.
struct KeyFolders {
    TempHome home;
    fs::path work = home.path() / "work";
    std::vector<fs::path> keys;
    std::vector<bool> in_folder;  // the secret is a file inside a fenced folder
    KeyFolders() {
        fs::create_directories(work);
        std::vector<std::string_view> stores = {".config/quorvel-dravik"};
        stores.insert(stores.end(), std::begin(kCredentialStores), std::end(kCredentialStores));
        for (std::string_view store : stores) {
            const fs::path at = home.path() / store;
            if (kFileStores.count(store) != 0) {
                fs::create_directories(at.parent_path());
                keys.push_back(at);
                in_folder.push_back(false);
            } else {
                fs::create_directories(at);
                keys.push_back(at / "key");
                in_folder.push_back(true);
            }
            write(keys.back(), "secret");
        }
        write(work / "ok.txt", "fine");
    }
};

TEST(FileContext, KeyFoldersAndCredentialStoresAreFencedByNameByLinkByDotsAndByInode) {
    KeyFolders f;
    const Fence fence = Fence::standard();
    ASSERT_GE(f.keys.size(), 20u);
    for (std::size_t i = 0; i < f.keys.size(); ++i) {
        const fs::path symlink = f.work / ("sym" + std::to_string(i));
        const fs::path hardlink = f.work / ("hard" + std::to_string(i));
        fs::create_symlink(f.keys[i], symlink);
        fs::create_hard_link(f.keys[i], hardlink);
        const std::string relative = fs::relative(f.keys[i], f.home.path()).string();
        std::vector<std::string> paths = {f.keys[i].string(), symlink.string(), hardlink.string(),
                                          (f.work / ".." / relative).string(),
                                          f.work.string() + "/./././../" + relative};
        if (f.in_folder[i]) {
            // A link to the folder, and a name inside it reached through the link.
            const fs::path folder_link = f.work / ("dir" + std::to_string(i));
            fs::create_directory_symlink(f.keys[i].parent_path(), folder_link);
            paths.push_back((folder_link / "key").string());
            EXPECT_TRUE(read_file_tree(f.keys[i].parent_path().string(), fence).is_error()) << relative;
            EXPECT_TRUE(read_file_tree(folder_link.string(), fence).is_error()) << relative;
        }
        for (const std::string& path : paths) {
            auto read = read_file_contents(path, 200, fence);
            ASSERT_TRUE(read.is_error()) << path;
            EXPECT_NE(read.error().find("Access denied"), std::string::npos) << path;
        }
    }
    // Links between files outside the fence are fine.
    fs::create_hard_link(f.work / "ok.txt", f.work / "ok-again.txt");
    fs::create_symlink(f.work / "ok.txt", f.work / "ok-link.txt");
    EXPECT_EQ(read_file_contents((f.work / "ok-again.txt").string(), 200, fence).value(), "fine");
    EXPECT_EQ(read_file_contents((f.work / "ok-link.txt").string(), 200, fence).value(), "fine");
    // A name that only begins like a store is not one.
    write(f.home.path() / ".netrc-notes", "fine");
    fs::create_directories(f.home.path() / ".aws-docs");
    write(f.home.path() / ".aws-docs" / "read.me", "fine");
    EXPECT_EQ(read_file_contents((f.home.path() / ".netrc-notes").string(), 200, fence).value(), "fine");
    EXPECT_EQ(read_file_contents((f.home.path() / ".aws-docs/read.me").string(), 200, fence).value(), "fine");
}

// Other wallets' key stores, registry logins, cloud and database tools' credentials, password
// managers' command-line stores and shell histories, as those tools write them: none is read,
// through a link or a hard link either. The chain data beside a wallet stays readable.
TEST(FileContext, OtherWalletsRegistryLoginsCloudCredentialsPasswordManagersAndHistoriesAreFenced) {
    TempHome home;
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    std::vector<std::string_view> stores = {
        // other wallets
        ".sui/sui_config/sui.keystore",
        ".ethereum/keystore/UTC--2024-01-01T00-00-00.000Z--0a1b2c",
        ".ethereum/sepolia/keystore/UTC--2024-01-01T00-00-00.000Z--0a1b2c",
        ".foundry/keystores/deployer",
        ".near-credentials/mainnet/alice.near.json",
        ".electrum/wallets/default_wallet",
        ".bitcoin/wallet.dat",
        ".bitcoin/wallets/main/wallet.dat",
        ".bitcoin/testnet3/wallets/test/wallet.dat",
        ".config/solana/id.json",
        // registry logins
        ".config/containers/auth.json",
        ".gem/credentials",
        ".config/hub",
        ".gradle/gradle.properties",
        ".m2/settings.xml",
        ".cargo/credentials.toml",
        // cloud and database tools
        ".config/rclone/rclone.conf",
        ".s3cfg",
        ".my.cnf",
        ".terraform.d/credentials.tfrc.json",
        ".oci/config",
        ".config/gcloud/application_default_credentials.json",
        // password managers
        ".config/op/config",
        ".config/Bitwarden CLI/data.json",
        ".lastpass/session",
        ".password-store/email.gpg",
    };
    stores.insert(stores.end(), std::begin(kHistories), std::end(kHistories));
    const Fence fence = Fence::standard();
    int index = 0;
    for (std::string_view store : stores) {
        const fs::path file = home.path() / store;
        fs::create_directories(file.parent_path());
        write(file, "secret");
        const fs::path symlink = work / ("sym" + std::to_string(index));
        const fs::path hardlink = work / ("hard" + std::to_string(index++));
        fs::create_symlink(file, symlink);
        fs::create_hard_link(file, hardlink);
        for (const fs::path& path : {file, symlink, hardlink}) {
            auto read = read_file_contents(path.string(), 200, fence);
            ASSERT_TRUE(read.is_error()) << store << " as " << path;
            EXPECT_NE(read.error().find("Access denied"), std::string::npos) << path;
        }
    }
    for (const char* readable :
         {".bitcoin/blocks/blk00000.dat", ".ethereum/geth/chaindata/000001.log", ".gradle/caches/readme.txt",
          ".m2/repository/readme.txt", ".config/hubble.txt"}) {
        const fs::path file = home.path() / readable;
        fs::create_directories(file.parent_path());
        write(file, "public");
        EXPECT_EQ(read_file_contents(file.string(), 200, fence).value(), "public") << readable;
    }
}

// What the user is asked to allow is what the tool opens: the path resolved as the fence does.
TEST(FileContext, TheConfirmationNamesThePathTheToolWillOpen) {
    KeyFolders f;
    fs::create_directories(f.home.path() / "proj");
    const fs::path home = fs::canonical(f.home.path());
    std::string hostile = f.home.path().string() + "/proj";
    for (int i = 0; i < 400; ++i) hostile += "/.";
    hostile += "/../.aws/credentials";
    write(f.home.path() / ".aws" / "credentials", "aws_secret_access_key = S");
    const auto text = commands::describe_confirmation("fs.read_file", {{"path", hostile}});
    EXPECT_EQ(text.target, (home / ".aws/credentials").string());
    EXPECT_EQ(text.description, "Read file " + (home / ".aws/credentials").string());
    auto read = read_file_contents(hostile, 200, Fence::standard());
    ASSERT_TRUE(read.is_error());
    EXPECT_NE(read.error().find("Access denied"), std::string::npos);

    fs::create_directory_symlink(f.home.path() / ".kube", f.work / "cluster");
    struct Case {
        const char* tool;
        nlohmann::json args;
        std::optional<std::string> target;
        std::string description;
    };
    const Case cases[] = {
        {"fs.read_file",
         {{"path", (f.work / "cluster/key").string()}},
         (home / ".kube/key").string(),
         "Read file " + (home / ".kube/key").string()},
        // What does not exist yet is taken as written, normalised.
        {"fs.read_file",
         {{"path", (f.work / "missing/../../proj/x").string()}},
         (home / "proj/x").string(),
         "Read file " + (home / "proj/x").string()},
        {"fs.list_dir", {{"path", (f.work / "..").string()}}, home.string(), "List folder " + home.string()},
        {"fs.list_dir", nlohmann::json::object(), fs::current_path().string(),
         "List folder " + fs::current_path().string()},
        {"fs.read_file", {{"path", 7}}, std::nullopt, "Read file (no path given)"},
        {"fs.read_file", nullptr, std::nullopt, "Read file (no path given)"},
        {"wallet.switch",
         {{"pubkey", "11111111111111111111111111111111"}},
         "11111111111111111111111111111111",
         "Switch the active wallet to 11111111111111111111111111111111"},
        {"sidecar.stop", {{"sidecar_id", 3}}, "3", "Stop sidecar 3"},
        {"agent.list", nullptr, std::nullopt, "Execute agent.list"},
    };
    for (const auto& c : cases) {
        const auto shown = commands::describe_confirmation(c.tool, c.args);
        EXPECT_EQ(shown.target, c.target) << c.tool << " " << c.args.dump();
        EXPECT_EQ(shown.description, c.description) << c.tool << " " << c.args.dump();
    }
}

TEST(FileContext, ASwapBetweenCheckAndReadNeverReachesTheFence) {
    KeyFolders f;
    const Fence fence = Fence::standard();
    const fs::path key_dir = f.keys[0].parent_path();
    // Two names that take turns at `x`: a plain file and a link to the key; the same for a folder.
    write(f.work / "plain", "harmless");
    fs::create_symlink(f.keys[0], f.work / "to-key");
    fs::create_directories(f.work / "real-dir");
    write(f.work / "real-dir" / "inside.txt", "");
    fs::create_directory_symlink(key_dir, f.work / "to-key-dir");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string x = (f.work / "x").string(), d = (f.work / "d").string();
        while (!stop) {
            for (const char* from : {"plain", "to-key"}) {
                const std::string other = (f.work / from).string();
                ::rename(other.c_str(), x.c_str());
                ::rename(x.c_str(), other.c_str());
            }
            for (const char* from : {"real-dir", "to-key-dir"}) {
                const std::string other = (f.work / from).string();
                ::rename(other.c_str(), d.c_str());
                ::rename(d.c_str(), other.c_str());
            }
        }
    });
    int read_ok = 0;
    for (int i = 0; i < 4000; ++i) {
        auto read = read_file_contents((f.work / "x").string(), 200, fence);
        if (read.is_ok()) {
            ++read_ok;
            ASSERT_EQ(read.value(), "harmless");
        }
        auto tree = read_file_tree((f.work / "d").string(), fence);
        if (tree.is_ok() && tree.value()) {
            for (const auto& child : tree.value()->children) ASSERT_NE(child.name, "key");
        }
    }
    stop = true;
    swapper.join();
    RecordProperty("plain_reads", read_ok);
}

}  // namespace
}  // namespace dravik::context
