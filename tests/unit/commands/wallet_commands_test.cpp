// The wallet commands through the dispatcher, with real key files in a fresh HOME and the
// loopback JSON-RPC endpoint for balances.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "command_support.h"
#include "commands/wallet.h"
#include "config/config.h"
#include "peers/rpc_peer.h"
#include "signer_support.h"
#include "solana/keypair_file.h"
#include "util/files.h"

namespace dravik {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Drives the wallet commands against real key files and checks both the reply and what the call
// left behind in the configuration, the key folder and the loaded wallet. Creating, importing,
// switching and loading all replace the one loaded wallet, while only switching moves the default
// flag, so the order of calls inside a test matters. Expected wallet entries are built as ordered
// JSON with a null key when no key file can be read, which lets whole replies be compared as text.
// Some tests add entries straight to the configuration in memory to reach states that the commands
// would not produce. The last test calls the amount and path helpers without an app.
std::string info_text(const std::string& id, const std::string& name,
                      const std::optional<std::string>& pubkey, const std::string& cluster, bool is_default,
                      bool loaded) {
    return nlohmann::ordered_json{
        {"id", id},
        {"name", name},
        {"pubkey", pubkey ? nlohmann::ordered_json(*pubkey) : nlohmann::ordered_json()},
        {"cluster", cluster},
        {"isDefault", is_default},
        {"isLoaded", loaded}}
        .dump();
}

class WalletCommands : public CommandTest {
protected:
    // The new wallet becomes the loaded one but not the default. Tests that need it as the default
    // must call switch_wallet afterwards.
    Json create(const std::string& name, const std::string& cluster = "devnet") {
        return data_json(m_app->invoke("create_wallet", request({{"name", name}, {"cluster", cluster}})));
    }
    // The absolute place of the folder that the configuration writes with a leading tilde, so
    // tests can open the files themselves.
    fs::path keys() const { return m_home.config_dir() / "keys"; }
    // A key file of a fresh keypair outside the configuration folder.
    std::pair<fs::path, std::string> key_file(const fs::path& path) {
        auto keypair = solana::Keypair::generate();
        fs::create_directories(path.parent_path());
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(solana::write_keypair_file(path, keypair).is_ok());
        // The public key is handed back with the path so that a test can compare a reply with it
        // without reading the file through the code under test.
        return {path, keypair.pubkey().to_base58()};
    }
};

}  // namespace

TEST_F(WalletCommands, CreateListSwitchLoadAndStatus) {
    // With nothing loaded, asking for the status succeeds with a null key, while asking for the
    // key itself is an error.
    EXPECT_EQ(data_of(m_app->invoke("wallet_status")), R"({"isLoaded":false,"pubkey":null})");
    EXPECT_EQ(m_app->invoke("wallet_pubkey").text,
              signer_error("Nessun wallet caricato. Chiama wallet_load prima."));
    // A fresh configuration already lists one default wallet. It has no key file yet, so its key
    // is null, and listing does not create the file.
    EXPECT_EQ(data_of(m_app->invoke("list_wallets")),
              "[" + info_text("default", "Default Dev Wallet", std::nullopt, "devnet", true, false) + "]");

    auto created = create("Main");
    const std::string id = created["id"];
    const std::string pubkey = created["pubkey"];
    // The id also becomes the name of the key file, so its fixed form of eight hex digits keeps
    // that name plain.
    EXPECT_TRUE(std::regex_match(id, std::regex("wallet_[0-9a-f]{8}")));
    // The reply tells the stored flag: the new wallet is not the default one.
    EXPECT_EQ(created.dump(), Json::parse(info_text(id, "Main", pubkey, "devnet", false, true)).dump());
    const auto file = keys() / (id + ".json");
    // The file holds the secret key, so only its owner may read or write it, and only the owner
    // may enter the folder.
    EXPECT_EQ(test::mode_of(file), 0600u);
    EXPECT_EQ(test::mode_of(keys()), 0700u);
    const std::string text = test::read_text(file);
    // Sixty-three numbers with a comma and a last one without make the 64 bytes of a keypair,
    // written with no blanks. The pattern alone would accept 999, so the parse that follows checks
    // the values and the key.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[(\d{1,3},){63}\d{1,3}\])")));
    EXPECT_EQ(solana::parse_keypair_file_text(text).value().pubkey().to_base58(), pubkey);
    const auto stored = config().wallets.back();
    // The path is stored with the tilde although the file was written at the absolute place, so
    // the entry does not depend on where the home folder is.
    EXPECT_EQ(stored.path, "~/.config/quorvel-dravik/keys/" + id + ".json");
    EXPECT_FALSE(stored.is_default);
    EXPECT_EQ(stored.source, WalletSource::File);

    EXPECT_EQ(data_of(m_app->invoke("list_wallets")),
              "[" + info_text("default", "Default Dev Wallet", std::nullopt, "devnet", true, false) + "," +
                  info_text(id, "Main", pubkey, "devnet", false, true) + "]");
    EXPECT_EQ(data_of(m_app->invoke("wallet_status")), R"({"isLoaded":true,"pubkey":")" + pubkey + R"("})");
    EXPECT_EQ(data_of(m_app->invoke("wallet_pubkey")), "\"" + pubkey + "\"");

    // Switching reads the key file and makes the wallet the only default.
    auto other = create("Other", "localnet");
    // Creating the second wallet has taken over the loaded slot. That makes the switch back to the
    // first one a real change instead of a repeat.
    EXPECT_EQ(data_json(m_app->invoke("wallet_status"))["pubkey"], other["pubkey"]);
    EXPECT_EQ(data_of(m_app->invoke("switch_wallet", request({{"walletId", id}}))), "\"" + pubkey + "\"");
    // Checks every entry, so it catches an old default that kept its flag as well as a new one
    // that did not get it.
    for (const auto& wallet : config().wallets) EXPECT_EQ(wallet.is_default, wallet.id == id) << wallet.id;
    // An unknown id is refused. The loads without a path further down still find the first wallet,
    // so the default survived this call.
    EXPECT_EQ(m_app->invoke("switch_wallet", request({{"walletId", "wallet_none"}})).text,
              signer_error("Wallet 'wallet_none' non trovato nel config"));

    // wallet_load: the default wallet without a path (absent or null), a path used as given.
    EXPECT_EQ(data_of(m_app->invoke("wallet_load", request(Json::object()))), "\"" + pubkey + "\"");
    EXPECT_EQ(data_of(m_app->invoke("wallet_load", request({{"path", nullptr}}))), "\"" + pubkey + "\"");
    auto [outside, outside_key] = key_file(m_home.path() / "elsewhere" / "key.json");
    // A path given to wallet_load need not lie in the key folder or belong to a listed wallet.
    EXPECT_EQ(data_of(m_app->invoke("wallet_load", request({{"path", outside.string()}}))),
              "\"" + outside_key + "\"");
    // The tilde is not expanded here: it is taken as an ordinary folder name, and the message
    // quotes it unchanged. import_wallet differs in this, as a later test shows.
    EXPECT_EQ(m_app->invoke("wallet_load", request({{"path", "~/key.json"}})).text,
              signer_error("Impossibile leggere keypair da \"~/key.json\": No such file or directory"));

    // The flags and entries survive a restart; the slot does not.
    m_app.reset();
    // The old app is gone before this one starts on the same home, so what it knows about the
    // wallets comes from the saved configuration.
    m_app = std::make_unique<App>();
    EXPECT_EQ(data_of(m_app->invoke("wallet_status")), R"({"isLoaded":false,"pubkey":null})");
    auto listed = data_json(m_app->invoke("list_wallets"));
    // The built-in wallet and the two created ones, in the order they were added; index 1 is the
    // wallet that was switched to.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1]["isDefault"], true);
    EXPECT_EQ(listed[1]["isLoaded"], false);
    EXPECT_EQ(listed[0]["isDefault"], false);
}

// The list remembers the keys it read, so each change of a key file must still show at the next list.
TEST_F(WalletCommands, ListShowsEachKeyFileAsItIsNow) {
    const std::string id = create("Main")["id"];
    const auto file = keys() / (id + ".json");
    // A wallet missing from the list gives the text "absent" and not null, since null is the right
    // answer for a listed wallet whose key file cannot be read.
    const auto listed_pubkey = [&] {
        for (const auto& w : data_json(m_app->invoke("list_wallets")))
            if (w["id"] == id) return w["pubkey"];
        return Json("absent");
    };
    const auto written = [&](const solana::Keypair& k) {
        EXPECT_TRUE(solana::write_keypair_file(file, k).is_ok());
        return Json(k.pubkey().to_base58());
    };
    const auto rewritten_in_place = [&](const solana::Keypair& k) {
        // Same inode: only the size or times tell the new content.
        const auto text = solana::keypair_file_text(k);
        // Without O_CREAT the open works only on a file that exists, and truncating keeps that
        // file instead of putting a new one in its place. If both texts happen to have the same
        // length, only the times differ.
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        EXPECT_GE(fd, 0);
        // Comparing the count catches a short write, which would leave half a key file and make
        // the next list fail for the wrong reason.
        EXPECT_EQ(::write(fd, text.view().data(), text.view().size()),
                  static_cast<ssize_t>(text.view().size()));
        ::close(fd);
        return Json(k.pubkey().to_base58());
    };
    struct Case {
        const char* name;
        std::function<Json()> change;  // changes the key file, gives the pubkey the list must show
    };
    // The cases build on each other and must stay in this order: each starts from the file that
    // the one before it left. "removed" needs a file to delete, and "back again" needs it gone, so
    // that a remembered absence is tested too.
    const Case cases[] = {
        {"unchanged", [&] { return listed_pubkey(); }},
        {"replaced by another key file", [&] { return written(solana::Keypair::generate()); }},
        {"rewritten in place", [&] { return rewritten_in_place(solana::Keypair::generate()); }},
        {"removed",
         [&] {
             fs::remove(file);
             return Json();
         }},
        {"back again", [&] { return written(solana::Keypair::generate()); }},
        {"no longer a key file",
         [&] {
             // Three numbers are valid JSON but no keypair. The wallet stays in the list with a
             // null key, and the list as a whole still succeeds.
             test::write_text(file, "[1,2,3]");
             return Json();
         }},
    };
    // Without this the "unchanged" case proves little: it compares the list with itself, and two
    // nulls would agree.
    EXPECT_TRUE(listed_pubkey().is_string());
    for (const auto& c : cases) {
        const Json expected = c.change();
        EXPECT_EQ(listed_pubkey(), expected) << c.name;
        // The first list after a change has to notice the file; the second may answer from what
        // was remembered, and both must give the same key.
        EXPECT_EQ(listed_pubkey(), expected) << c.name << ", listed twice";
    }
}

TEST_F(WalletCommands, SwitchToAMissingOrBadKeyFile) {
    // The built-in wallet has no key file: a file wallet gets a new keypair at its path.
    auto made = data_json(m_app->invoke("switch_wallet", request({{"walletId", "default"}})));
    const auto file = keys() / "default.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(test::mode_of(file), 0600u);
    // The reply must name the key that was really written to the file, not just one that was
    // generated.
    EXPECT_EQ(solana::read_keypair_file(file).value().pubkey().to_base58(), made.get<std::string>());
    EXPECT_EQ(data_json(m_app->invoke("wallet_status"))["pubkey"], made);

    // Other sources do not get one.
    {
        // The block ends the write access to the configuration before the next command runs and
        // needs it.
        auto manager = m_app->state().config_manager->write();
        // No file is written for this entry. Its source is what sets it apart from the built-in
        // wallet, which got a new keypair in the same situation.
        manager->config().wallets.push_back({"kc", "Keychain", "~/.config/quorvel-dravik/keys/kc.json",
                                             "devnet", WalletSource::Keychain, false});
        manager->config().wallets.push_back(
            {"bad", "Bad", "~/.config/quorvel-dravik/keys/bad.json", "devnet", WalletSource::File, false});
        manager->config().wallets.push_back(
            {"odd", "Odd", "~/.config/quorvel-dravik/keys/odd.json", "devnet", WalletSource::File, false});
    }
    EXPECT_EQ(m_app->invoke("switch_wallet", request({{"walletId", "kc"}})).text,
              signer_error("Wallet file non trovato: \"" + (keys() / "kc.json").string() +
                           "\". Usa wallet_load con un path, o importa un wallet."));
    // A file that exists but cannot be read as a keypair is an error and is not replaced by a new
    // one, which would destroy whatever it held.
    test::write_text(keys() / "bad.json", "[1,2,3]");
    EXPECT_EQ(m_app->invoke("switch_wallet", request({{"walletId", "bad"}})).text,
              signer_error("Impossibile leggere keypair da \"" + (keys() / "bad.json").string() +
                           "\": keypair must be 64 bytes, got 3"));
    // Halves that do not belong together are refused too.
    auto keypair = solana::Keypair::generate();
    auto bytes = keypair.to_bytes();
    // Bytes 0 to 31 are the secret half and 32 to 63 the public half. Flipping one bit of byte 40
    // leaves 64 numbers in range, so the file parses as a list and only the comparison of the two
    // halves can refuse it.
    bytes.data()[40] ^= 1;
    std::string odd = "[";
    // The comma goes before each number except the first, which gives the same form as a real key
    // file.
    for (std::size_t i = 0; i < bytes.size(); ++i) odd += (i ? "," : "") + std::to_string(bytes.data()[i]);
    test::write_text(keys() / "odd.json", odd + "]");
    EXPECT_EQ(message_of(m_app->invoke("switch_wallet", request({{"walletId", "odd"}}))),
              "Impossibile leggere keypair da \"" + (keys() / "odd.json").string() +
                  "\": " + std::string(solana::kKeypairHalvesDisagree));
    // The failures changed neither the slot nor the flags.
    EXPECT_EQ(data_json(m_app->invoke("wallet_status"))["pubkey"], made);
    EXPECT_TRUE(config().wallets.front().is_default);
}

TEST_F(WalletCommands, ImportOnlyFromAllowedFolders) {
    auto [inside, inside_key] = key_file(m_home.path() / "Downloads" / "id.json");
    // The source is made readable by others on purpose: the copy must get mode 0600 of its own and
    // not inherit this one.
    fs::permissions(inside, fs::perms(0644));
    auto imported = data_json(m_app->invoke(
        "import_wallet", request({{"name", "Imported"}, {"path", inside.string()}, {"cluster", "devnet"}})));
    const std::string id = imported["id"];
    EXPECT_EQ(imported.dump(),
              Json::parse(info_text(id, "Imported", inside_key, "devnet", false, true)).dump());
    // The import copies the key into the application's folder, and the entry points to the copy,
    // so the wallet does not need the original file afterwards.
    const auto copy = keys() / (id + ".json");
    EXPECT_EQ(test::read_text(copy), test::read_text(inside));
    EXPECT_EQ(test::mode_of(copy), 0600u);
    EXPECT_EQ(config().wallets.back().path, "~/.config/quorvel-dravik/keys/" + id + ".json");

    // A relative path is taken against the current folder.
    const auto relative = fs::relative(inside, fs::current_path());
    // The request is given as an array here, with name, path and cluster taken by position.
    EXPECT_TRUE(
        m_app->invoke("import_wallet", request(Json::array({"Rel", relative.string(), "devnet"}))).ok);

    // Outside HOME, /tmp and /var/tmp: refused, also behind a symbolic link and for a folder
    // whose name only begins like the home folder's.
    const fs::path shm = fs::path("/dev/shm") / ("dravik-test-" + std::to_string(::getpid()));
    auto [foreign, foreign_key] = key_file(shm / "key.json");
    // The link lies in the home folder but its target does not. The refusal names the target, so
    // the rule is applied to the resolved path and a link cannot lead around it.
    fs::create_symlink(foreign, m_home.path() / "link.json");
    const std::string refusal = ". Solo file sotto $HOME, /tmp o /var/tmp sono permessi.";
    EXPECT_EQ(m_app
                  ->invoke("import_wallet",
                           request({{"name", "x"}, {"path", foreign.string()}, {"cluster", "devnet"}}))
                  .text,
              signer_error("Path rifiutato per sicurezza: \"" + foreign.string() + "\"" + refusal));
    EXPECT_EQ(m_app
                  ->invoke("import_wallet", request({{"name", "x"},
                                                     {"path", (m_home.path() / "link.json").string()},
                                                     {"cluster", "devnet"}}))
                  .text,
              signer_error("Path rifiutato per sicurezza: \"" + foreign.string() + "\"" + refusal));
    {
        testing::ScopedEnv env;
        // With the home set to ".../ann", the file in ".../ann2" starts with the same characters.
        // A plain comparison of text would let it through, so the check has to respect folder
        // borders.
        env.set("HOME", (shm / "ann").string());
        fs::create_directories(shm / "ann");
        auto [sibling, sibling_key] = key_file(shm / "ann2" / "key.json");
        EXPECT_EQ(message_of(m_app->invoke(
                      "import_wallet",
                      request({{"name", "x"}, {"path", sibling.string()}, {"cluster", "devnet"}}))),
                  "Path rifiutato per sicurezza: \"" + sibling.string() + "\"" + refusal);
    }
    // This folder is not part of the temporary home, so the test has to remove it itself.
    fs::remove_all(shm);

    // The path lies in an allowed folder but cannot be resolved, which gives a message of its own
    // before any key is read.
    const auto missing = m_home.path() / "missing.json";
    EXPECT_EQ(m_app
                  ->invoke("import_wallet",
                           request({{"name", "x"}, {"path", missing.string()}, {"cluster", "devnet"}}))
                  .text,
              signer_error("Path invalido o inaccessibile: \"" + missing.string() +
                           "\" — No such file or directory"));
    // The message states what was expected and does not quote the file, so text from a wrongly
    // chosen file does not end up in an error.
    test::write_text(m_home.path() / "notes.txt", "[1, 2, secret words]");
    EXPECT_EQ(m_app
                  ->invoke("import_wallet", request({{"name", "x"},
                                                     {"path", (m_home.path() / "notes.txt").string()},
                                                     {"cluster", "devnet"}}))
                  .text,
              signer_error("Impossibile leggere keypair: not a JSON array of 64 numbers from 0 to 255"));
    EXPECT_EQ(config().wallets.size(), 3u);  // the default one and the two imports

    // A missing field is found while the arguments are read, before the command runs. The answer
    // is therefore a plain JSON string and not the structured signer error.
    EXPECT_EQ(m_app->invoke("import_wallet", request({{"name", "x"}, {"path", "a"}})).text,
              Json("invalid args `request` for command `import_wallet`: missing field `cluster`").dump());
}

TEST_F(WalletCommands, FailedConfigSaveIsReported) {
    const auto toml = m_home.config_dir() / "config.toml";
    fs::remove(toml);
    // A folder in place of config.toml makes the save fail whatever rights the user has, where a
    // read-only file would not stop root. The entry inside keeps the folder from being empty.
    fs::create_directories(toml / "blocker");
    const std::string failed =
        error_text("E_CONFIG", "Save failed: Failed to write config to \"" + toml.string() + "\"");
    EXPECT_EQ(m_app->invoke("create_wallet", request({{"name", "A"}, {"cluster", "devnet"}})).text, failed);
    auto [file, key] = key_file(m_home.path() / "k.json");
    EXPECT_EQ(m_app
                  ->invoke("import_wallet",
                           request({{"name", "B"}, {"path", file.string()}, {"cluster", "devnet"}}))
                  .text,
              failed);
    // A failed creation or import leaves no entry, no key file and nothing loaded.
    EXPECT_EQ(config().wallets.size(), 1u);
    // Both outcomes are fine: the key folder may never have been made, or it was made and the key
    // file was taken away again.
    EXPECT_TRUE(!fs::exists(keys()) || fs::is_empty(keys()));
    EXPECT_EQ(data_json(m_app->invoke("wallet_status"))["isLoaded"], false);

    // The built-in wallet is already the default and has no key file, so this switch writes a new
    // keypair and loads it without touching the configuration file.
    EXPECT_EQ(m_app->invoke("switch_wallet", request({{"walletId", "default"}})).ok,
              true);  // the no-file branch saves nothing
    // Remembered so that the failed switch below can be shown to leave this key loaded.
    const auto loaded = data_json(m_app->invoke("wallet_status"))["pubkey"];
    // A second wallet entry to switch to, added in memory only.
    {
        auto manager = m_app->state().config_manager->write();
        // The entry points to the good key file made above, so reading the key succeeds and the
        // save is the only step that can fail.
        manager->config().wallets.push_back(
            WalletEntry{"other", "Other", file.string(), "devnet", WalletSource::File, false});
    }
    // The key is readable but the new default cannot be saved. The default flag and the loaded
    // wallet must then both stay as they were, or the two would disagree.
    EXPECT_EQ(m_app->invoke("switch_wallet", request({{"walletId", "other"}})).text, failed);
    // The failed switch kept the default and the loaded wallet.
    EXPECT_TRUE(config().wallets.front().is_default);
    EXPECT_FALSE(config().wallets.back().is_default);
    EXPECT_EQ(data_json(m_app->invoke("wallet_status"))["pubkey"], loaded);
}

TEST_F(WalletCommands, KeyFilesAreReadOnlyWhenRegularAndSmall) {
    const auto fifo = m_home.path() / "pipe.json";
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. A reader has to find out what kind of file it is without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = m_home.path() / "big.json";
    // One byte over the limit of 65536. The blanks are no keypair either, so the size message
    // shows that the length is judged before the content.
    test::write_text(big, std::string(64 * 1024 + 1, ' '));
    const auto folder = m_home.path() / "folder.json";
    fs::create_directories(folder);
    // This file is filled up with blanks to exactly 65536 bytes, the largest size accepted, and
    // trailing blanks do not spoil the JSON.
    auto [fits, fits_key] = key_file(m_home.path() / "fits.json");
    // Blanks up to the limit still read.
    test::write_text(fits,
                     test::read_text(fits) + std::string(64 * 1024 - test::read_text(fits).size(), ' '));

    // Every call answers promptly: none may wait for a writer that never comes.
    auto call = [&](const std::string& command, const Json& args) {
        // The command runs on its own thread so that the wait for it can be limited to 20 seconds.
        auto pending =
            std::async(std::launch::async, [&, command, args] { return m_app->invoke(command, args); });
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Unblock the reader so that the test can end, then fail.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << command << " blocked on " << args.dump();
        }
        // Reached after a timeout too: the thread uses the app, so it has to finish before the
        // test goes on.
        return pending.get();
    };
    struct Case {
        fs::path path;
        const char* reason;
    };
    // The device stands for a file that opens at once and never ends; a limit on size alone could
    // not judge it, because it has no size to report.
    for (const auto& c : {Case{fifo, "not a regular file"}, Case{"/dev/zero", "not a regular file"},
                          Case{folder, "not a regular file"}, Case{big, "file larger than 64 KiB"}}) {
        EXPECT_EQ(call("wallet_load", request({{"path", c.path.string()}})).text,
                  signer_error("Impossibile leggere keypair da " + quote_path(c.path) + ": " + c.reason))
            << c.path;
        if (c.path == "/dev/zero") continue;  // outside the allowed folders anyway
        // Both commands give the same reason, but the import's message leaves out the path.
        EXPECT_EQ(
            call("import_wallet", request({{"name", "x"}, {"path", c.path.string()}, {"cluster", "devnet"}}))
                .text,
            signer_error(std::string("Impossibile leggere keypair: ") + c.reason))
            << c.path;
    }
    EXPECT_EQ(data_json(call("wallet_load", request({{"path", fits.string()}}))), fits_key);

    // A listed wallet whose key file is a FIFO shows no key and does not hold the list up.
    {
        auto manager = m_app->state().config_manager->write();
        manager->config().wallets.push_back(
            WalletEntry{"pipe", "Pipe", fifo.string(), "devnet", WalletSource::File, false});
    }
    auto listed = data_json(call("list_wallets", Json::object()));
    // The FIFO wallet was added last. Its null key shows that one bad file costs only its own
    // entry and not the whole list.
    EXPECT_TRUE(listed.back()["pubkey"].is_null());
}

TEST_F(WalletCommands, ImportTakesALeadingTildeAsTheHomeFolder) {
    auto [file, key] = key_file(m_home.path() / "keys-here" / "id.json");
    auto imported = data_json(
        m_app->invoke("import_wallet",
                      request({{"name", "Tilde"}, {"path", "~/keys-here/id.json"}, {"cluster", "devnet"}})));
    EXPECT_EQ(imported["pubkey"], key);
    // The folder rules hold after the expansion: enough ".." from HOME, however deep it is, to
    // reach the root.
    std::string up;
    for (const auto& part : m_home.path().relative_path()) {
        (void)part;
        // One step up for each part of the home path: a home of /tmp/x has two parts and gives
        // "../../", which ends at the root. The number is worked out because the depth of the
        // temporary home is not fixed.
        up += "../";
    }
    // The message shows /etc/passwd without tilde or dots, so the check looks at the path after
    // both have been resolved.
    EXPECT_EQ(message_of(m_app->invoke(
                  "import_wallet",
                  request({{"name", "x"}, {"path", "~/" + up + "etc/passwd"}, {"cluster", "devnet"}}))),
              "Path rifiutato per sicurezza: \"/etc/passwd\". Solo file sotto $HOME, /tmp o /var/tmp sono "
              "permessi.");
}

TEST_F(WalletCommands, BalanceOverJsonRpc) {
    std::string error;
    auto peer = test::RpcPeer::start(&error);
    ASSERT_TRUE(peer) << error;
    {
        // Each profile gets a different address, so whether a query succeeds tells which of the
        // two was used.
        auto manager = m_app->state().config_manager->write();
        manager->config().network.devnet.rpc_url = peer->url();
        manager->config().network.mainnet.rpc_url = "http://127.0.0.1:9";
    }
    // The default wallet's key file does not exist yet.
    EXPECT_EQ(m_app->invoke("wallet_balance", request({{"pubkey", ""}})).text,
              signer_error("Errore lettura keypair: No such file or directory"));

    const std::string id = create("Main")["id"];
    // Creating the wallet did not make it the default. An empty pubkey in the balance request
    // stands for the default wallet, so the switch is needed before that request can use this key.
    const std::string pubkey = data_json(m_app->invoke("switch_wallet", request({{"walletId", id}})));
    // One SOL is 1000000000 lamports, so this amount is 2.5 SOL.
    peer->control({{"op", "set_balance"}, {"pubkey", pubkey}, {"lamports", 2500000000ull}});
    ::testing::internal::CaptureStdout();
    auto balance = m_app->invoke("wallet_balance", request({{"pubkey", ""}}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The reply always writes nine decimals, as text, next to the exact number of lamports.
    EXPECT_EQ(data_of(balance),
              R"({"pubkey":")" + pubkey + R"(","sol":"2.500000000","lamports":2500000000})");
    // The first line shows the key as it was requested, here empty, and the second the one that
    // was found for it. The log uses the shortest form, 2.5, where the reply has 2.500000000.
    EXPECT_EQ(out,
              "[wallet_balance] Request received: pubkey=\n"
              "[wallet_balance] Using pubkey: " +
                  pubkey +
                  "\n"
                  "[wallet_balance] Cluster: devnet, RPC URL: " +
                  peer->url() +
                  "\n"
                  "[wallet_balance] Querying balance for: " +
                  pubkey +
                  "\n"
                  "[wallet_balance] Balance: 2500000000 lamports (2.5 SOL)\n");
    const auto calls = peer->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["method"], "getBalance");
    // The balance is asked for at the "finalized" commitment, so an amount that is not final yet
    // does not show.
    EXPECT_EQ(calls.back()["params"], Json::array({pubkey, {{"commitment", "finalized"}}}));

    // Another key is queried as given; the profile still follows the default wallet's cluster.
    const std::string other = solana::Keypair::generate().pubkey().to_base58();
    // The smallest amount there is: it must keep all nine decimals and not be rounded to zero or
    // written with an exponent.
    peer->control({{"op", "set_balance"}, {"pubkey", other}, {"lamports", 1}});
    EXPECT_EQ(data_json(m_app->invoke("wallet_balance", request({{"pubkey", other}})))["sol"], "0.000000001");
    // A hyphen is not in the Base58 alphabet, so the key is refused while it is being decoded.
    EXPECT_EQ(m_app->invoke("wallet_balance", request({{"pubkey", "not-a-key"}})).text,
              signer_error("Pubkey invalida: Invalid Base58 string"));

    // The endpoint fails one request and then works again, so the queries that follow are not
    // affected. Only the start of the message is compared, because the rest comes from the RPC
    // error.
    peer->control({{"op", "fail"},
                   {"method", "getBalance"},
                   {"code", -32005},
                   {"message", "node is behind"},
                   {"times", 1}});
    EXPECT_EQ(message_of(m_app->invoke("wallet_balance", request({{"pubkey", other}})))
                  .rfind("Errore lettura balance: ", 0),
              0u);

    // A mainnet default wallet asks the mainnet profile (here a closed port); testnet and
    // "Devnet" fall back to devnet.
    for (auto [cluster, reaches_peer] :
         {std::pair{"mainnet", false}, std::pair{"testnet", true}, std::pair{"Devnet", true}}) {
        // Index 1 is the wallet created above, which is the default and so decides the profile.
        // The write access ends with this statement, before the command is invoked.
        m_app->state().config_manager->write()->config().wallets[1].cluster = cluster;
        auto answer = m_app->invoke("wallet_balance", request({{"pubkey", other}}));
        EXPECT_EQ(answer.ok, reaches_peer) << cluster << " " << answer.text;
    }

    // Without a default wallet.
    for (auto& wallet : m_app->state().config_manager->write()->config().wallets) wallet.is_default = false;
    EXPECT_EQ(m_app->invoke("wallet_balance", request({{"pubkey", ""}})).text,
              signer_error("Nessun wallet attivo. Carica o crea un wallet."));
    // The same bad key was reported as invalid Base58 while there was a default wallet. Now the
    // missing wallet is reported first, because the cluster is taken from it before the key is
    // decoded.
    EXPECT_EQ(m_app->invoke("wallet_balance", request({{"pubkey", "not-a-key"}})).text,
              signer_error("Nessun wallet attivo"));
    EXPECT_EQ(m_app->invoke("wallet_load", request(Json::object())).text,
              signer_error("Nessun wallet configurato. Aggiungi un wallet nelle impostazioni."));
}

TEST(WalletTexts, AmountsAndPaths) {
    struct Sol {
        std::uint64_t lamports;
        const char* fixed;
        const char* shortest;
    };
    // The last amount has more digits than a double can hold. The exact value ends in 678, but the
    // fixed text ends in 687, the digits of the nearest double. The shortest form stops as soon as
    // the digits identify that double, and it drops trailing zeros and an unneeded point:
    // 2000000000 lamports give "2".
    for (const auto& s : {Sol{0, "0.000000000", "0"}, Sol{1, "0.000000001", "0.000000001"},
                          Sol{2500000000, "2.500000000", "2.5"}, Sol{2000000000, "2.000000000", "2"},
                          Sol{123456789012345678, "123456789.012345687", "123456789.01234569"}}) {
        EXPECT_EQ(commands::sol_text(s.lamports), s.fixed);
        EXPECT_EQ(commands::shortest_decimal(static_cast<double>(s.lamports) / 1e9), s.shortest);
    }
    struct Under {
        const char* path;
        const char* root;
        bool under;
    };
    // A root covers itself and whatever lies below it, compared by whole folder names, so /tmp
    // does not cover /tmpx. A slash at the end of the root changes nothing. An empty root covers
    // no path at all, so an unset home folder cannot open up the whole disk.
    for (const auto& u :
         {Under{"/home/ann/key.json", "/home/ann", true}, Under{"/home/ann2/key.json", "/home/ann", false},
          Under{"/home/ann", "/home/ann", true}, Under{"/tmp/x", "/tmp", true},
          Under{"/tmpx/y", "/tmp", false}, Under{"/var/tmp/a", "/var/tmp", true},
          Under{"/etc/passwd", "", false}, Under{"/home/ann/x", "/home/ann/", true}})
        EXPECT_EQ(commands::path_is_under(u.path, u.root), u.under) << u.path << " under " << u.root;
}

}  // namespace dravik
