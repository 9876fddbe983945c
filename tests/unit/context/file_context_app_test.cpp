#include "context/file_context.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "app_harness.h"
#include "commands/chat_tools.h"
#include "util/bip39_lists.h"
#include "util/bip39_words.h"
#include "util/codec.h"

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

// A fresh keypair as libsodium makes it: the seed followed by the public key, as Solana keeps it.
std::vector<std::uint8_t> fresh_keypair() {
    std::vector<std::uint8_t> pair(crypto_sign_SECRETKEYBYTES);
    std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(public_key, pair.data());
    return pair;
}

std::string joined(const std::vector<std::uint8_t>& bytes, const std::string& between) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? between : "") + std::to_string(bytes[i]);
    return out;
}

// Node's console.log of a Uint8Array: twelve numbers a line.
std::string node_print(const std::vector<std::uint8_t>& bytes) {
    std::string out = "Uint8Array(64) [\n";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out += (i % 12 == 0 ? "  " : " ") + std::to_string(bytes[i]) + (i + 1 < bytes.size() ? "," : "") +
               (i % 12 == 11 || i + 1 == bytes.size() ? "\n" : "");
    return out + "]\n";
}

std::string fresh_phrase(std::size_t words, const std::string& between) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i)
        out += (i ? between : "") + std::string(bip39_words()[randombytes_uniform(kBip39WordCount)]);
    return out;
}

// A phrase of another language's list, its words as the list writes them.
std::string fresh_phrase_of(std::string_view list, std::size_t words, const std::string& between) {
    std::vector<std::string_view> all;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\n', at);
        if (end == std::string_view::npos) end = list.size();
        if (end > at) all.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < words; ++i)
        out += (i ? between : "") +
               std::string(all[randombytes_uniform(static_cast<std::uint32_t>(all.size()))]);
    return out;
}

// PKCS#8 for an Ed25519 seed, as openssl genpkey writes it, in PEM lines of 64.
std::string pem_private_key(const std::vector<std::uint8_t>& pair) {
    std::vector<std::uint8_t> der = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                     0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    der.insert(der.end(), pair.begin(), pair.begin() + 32);
    return "-----BEGIN PRIVATE KEY-----\n" + base64_encode(der) + "\n-----END PRIVATE KEY-----\n";
}

std::string openssh_private_key() {
    std::vector<std::uint8_t> body(400);
    randombytes_buf(body.data(), body.size());
    const std::string text = base64_encode(body);
    std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t at = 0; at < text.size(); at += 70) out += text.substr(at, 70) + "\n";
    return out + "-----END OPENSSH PRIVATE KEY-----\n";
}

// Files that are key material are refused wherever they lie, whatever they are called; files
// that only look alike or talk about keys stay readable. Every key is made fresh, and written
// the ways the tools write it.
TEST(FileContext, FilesThatHoldKeyMaterialAreRefusedWhereverTheyLie) {
    ASSERT_GE(sodium_init(), 0);
    TempHome home;
    const fs::path proj = home.path() / "proj";
    fs::create_directories(proj / "target" / "deploy");
    const Fence fence = Fence::standard();
    for (int round = 0; round < 8; ++round) {
        const auto pair = fresh_keypair();
        const std::string compact = "[" + joined(pair, ",") + "]";
        std::string pretty = "[\n";
        for (std::size_t i = 0; i < pair.size(); ++i)
            pretty += "  " + std::to_string(pair[i]) + (i + 1 < pair.size() ? ",\n" : "\n");
        pretty += "]";
        std::vector<std::pair<std::string, std::string>> keys = {
            {"target/deploy/escrow-keypair.json", compact},  // solana-keygen's own form
            {"../my-wallet.json", compact + "\n"},
            {"pretty.json", pretty + "\n"},                   // JSON.stringify(key, null, 2)
            {"spaced.json", "[" + joined(pair, ", ") + "]"},  // Python's json.dumps
            {"node.txt", node_print(pair)},
            {"wallet.json", R"({"name":"deployer","secretKey":)" + compact + "}"},
            {"fixture.ts", "export const payer = Uint8Array.from(" + compact + ");\n"},
            {"trailing.rs", "const KEY: [u8; 64] = [" + joined(pair, ", ") + ",];\n"},
            {"ed25519.pem", pem_private_key(pair)},
            {"id_deploy", openssh_private_key()},
            {"seed.txt", fresh_phrase(12, " ") + "\n"},
            {"phrase24.txt", fresh_phrase(24, " ")},
            {"lines.txt", fresh_phrase(12, "\n")},
            {"phrase.json", R"({"phrase":")" + fresh_phrase(12, " ") + "\"}\n"},
            {"commas.txt", fresh_phrase(15, ", ")},
            {"hyphens.txt", fresh_phrase(12, "-")},
            {"backup.md", "# Backup\n\n" + fresh_phrase(12, " ") + "\n"},
            {"key.hex", hex_encode(pair) + "\n"},
            {"key0x.txt", "0x" + hex_encode(pair)},
            {"key.b58", base58_encode(pair) + "\n"},
            {"quoted.txt", "\"" + base58_encode(pair) + "\"\n"},
            {"key.b64", base64_encode(pair) + "\n"},
        };
        // A phrase in every other language's list: Japanese ones are spaced with U+3000.
        for (const auto& list : bip39_other_lists())
            keys.emplace_back(
                "phrase-" + std::string(list.language) + ".txt",
                fresh_phrase_of(list.text, 12, list.language == "japanese" ? "\xE3\x80\x80" : " ") + "\n");
        for (const auto& [name, content] : keys) {
            const fs::path file = proj / name;
            write(file, content);
            auto read = read_file_contents(file.string(), 200, fence);
            ASSERT_TRUE(read.is_error()) << name << ": " << read.value();
            EXPECT_NE(read.error().find("Access denied: " + file.string() + " holds key material"),
                      std::string::npos)
                << read.error();
            fs::remove(file);
        }
    }

    const auto pair = fresh_keypair();
    std::vector<std::uint8_t> public_key(pair.begin() + 32, pair.end());
    std::string large;  // 64 numbers that are data: past a byte's range
    std::string floats;
    std::string negative;
    for (int i = 0; i < 64; ++i) {
        large += (i ? "," : "") + std::to_string(200 + i * 3);
        floats += (i ? ", " : "") + std::to_string(i) + ".5";
        negative += (i ? "," : "") + std::to_string(i - 10);
    }
    const std::vector<std::pair<std::string, std::string>> ordinary = {
        {"package.json",
         R"({"name":"escrow","version":"0.1.0","dependencies":{"@solana/web3.js":"^1.95.0"}})"},
        {"large.json", "[" + large + "]"},
        {"floats.json", "[" + floats + "]"},
        {"negative.json", "[" + negative + "]"},
        {"short.json", "[" + joined(std::vector<std::uint8_t>(pair.begin(), pair.begin() + 63), ",") + "]"},
        {"long.json", "[" + joined(pair, ",") + ",7]"},
        {"nested.json", "[[" + joined(std::vector<std::uint8_t>(pair.begin(), pair.begin() + 32), ",") +
                            "],[" + joined(public_key, ",") + "]]"},
        {"README.md",
         "Keep the private key and the recovery phrase of your wallet offline.\nA PEM file starts "
         "with `-----BEGIN PRIVATE KEY-----`.\n"},
        {"parser.ts", "if (line.startsWith('-----BEGIN PRIVATE KEY-----')) {\n  return parse(line);\n}\n"},
        {"prose.txt",
         "The quick brown fox jumps over the lazy dog, and then it rests under an old oak tree "
         "until the sun goes down behind the hill.\n"},
        {"address.txt", base58_encode(public_key) + "\n"},  // how a wallet is named
        {"digest.txt", hex_encode(public_key) + "\n"},      // a hash's shape
        {"signature.log", "Signature: " + base58_encode(pair) + " confirmed\n"},
        {"cert.pem", "-----BEGIN CERTIFICATE-----\n" + base64_encode(pair) + "\n-----END CERTIFICATE-----\n"},
        {"eleven.txt", fresh_phrase(11, " ") + " and more\n"},
    };
    for (const auto& [name, content] : ordinary) {
        write(proj / name, content);
        auto read = read_file_contents((proj / name).string(), 200, fence);
        ASSERT_TRUE(read.is_ok()) << name << ": " << read.error();
        EXPECT_EQ(read.value(), content) << name;
    }
}

// A confirmed folder swapped again and again with a link to another folder while it is listed:
// the listing walks the folder it checked, so it shows that folder's entries or refuses, and
// never shows the other folder's.
TEST(FileTree, AFolderSwappedWithALinkDuringTheListingNeverShowsTheOtherFolder) {
    TempHome home;
    const fs::path shown_dir = home.path() / "shown";
    const fs::path other = home.path() / "other";
    const fs::path link = home.path() / "swap-link";
    for (const auto& [dir, prefix] : {std::pair{shown_dir, "mine"}, std::pair{other, "theirs"}}) {
        fs::create_directories(dir / (std::string(prefix) + "-sub"));
        for (int i = 0; i < 20; ++i) write(dir / (prefix + std::to_string(i)), "");
        write(dir / (std::string(prefix) + "-sub") / (std::string(prefix) + "-deep"), "");
    }
    fs::create_directory_symlink(other, link);
    const ShownTarget shown = shown_target(shown_dir.string());
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, shown_dir.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    int listed = 0;
    int leaked = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < deadline; ++i) {
        auto tree = read_file_tree(shown_dir.string(), kNoFence, {}, &shown);
        if (tree.is_error() || !tree.value()) continue;
        const std::string text = to_json(*tree.value()).dump();
        if (text.find("theirs") != std::string::npos) ++leaked;
        if (text.find("mine-deep") != std::string::npos) ++listed;
    }
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(leaked, 0) << "of " << listed << " full listings";
    // Once the swapping stops, the folder shown lists in full.
    if (fs::is_symlink(shown_dir))
        ::renameat2(AT_FDCWD, shown_dir.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    const std::string text =
        to_json(*read_file_tree(shown_dir.string(), kNoFence, {}, &shown).value()).dump();
    EXPECT_NE(text.find("mine-deep"), std::string::npos) << text;
}

}  // namespace
}  // namespace dravik::context
