#pragma once
// The assistant's read-only view of the user's files: a folder as a tree, a text file cut after a
// number of lines. Both keep away from the folders and files that hold keys and credentials (the
// application's own configuration folder, ~/.ssh, ~/.aws, the keyrings, the browsers' profiles...)
// and from /proc, /sys and /dev, and read only what the reply keeps. The fence is checked on what
// was opened, not on the name.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace dravik::context {

struct FileTreeNode {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::vector<FileTreeNode> children;
    // Only on a root whose walk ran out of its work bound: says what was left out.
    std::optional<std::string> note;
};

nlohmann::json to_json(const FileTreeNode& node);

struct Limits {
    std::size_t max_children = 100;                   // kept per folder, after sorting by name
    std::size_t max_depth = 12;                       // levels below the root that are read
    std::size_t max_entries = 100'000;                // folder entries read in one walk
    std::size_t max_kept_bytes = 256 * 1024;          // of a file's first lines
    std::size_t max_scanned_bytes = 8 * 1024 * 1024;  // read to count the lines left out
};

// Below the home folder: where a developer's machine keeps keys, tokens and passwords. A
// reply that reaches the chat service must never hold one of them, whatever the user confirms.
inline constexpr std::string_view kCredentialStores[] = {
    // keys and signing
    ".ssh", ".gnupg", ".config/solana",
    // other wallets' key stores (a whole ~/.ethereum or ~/.bitcoin is a chain's data, too large
    // to search for hard links, so only their key stores)
    ".sui", ".ethereum/keystore", ".ethereum/sepolia/keystore", ".ethereum/holesky/keystore",
    ".ethereum/goerli/keystore", ".foundry/keystores", ".near-credentials", ".electrum",
    ".bitcoin/wallet.dat", ".bitcoin/wallets", ".bitcoin/testnet3/wallet.dat", ".bitcoin/testnet3/wallets",
    ".bitcoin/signet/wallets", ".bitcoin/regtest/wallets",
    // password managers' stores and command-line sessions
    ".password-store", ".config/op", ".config/Bitwarden CLI", ".lastpass", ".lpass", ".config/lpass",
    ".local/share/lpass",
    // cloud, container, cluster and database tools
    ".aws", ".azure", ".config/gcloud", ".docker", ".kube", ".config/gh", ".vault-token", ".config/rclone",
    ".s3cfg", ".my.cnf", ".terraform.d", ".oci",
    // passwords of hosts, repositories, databases and registries
    ".netrc", ".git-credentials", ".config/git/credentials", ".pgpass", ".npmrc", ".pypirc",
    ".cargo/credentials", ".cargo/credentials.toml", ".config/containers/auth.json", ".gem/credentials",
    ".config/hub", ".gradle/gradle.properties", ".m2/settings.xml", ".m2/settings-security.xml",
    // shell and interpreter histories: passwords typed on a command line end up there
    ".bash_history", ".zsh_history", ".local/share/fish/fish_history", ".python_history", ".psql_history",
    ".mysql_history", ".node_repl_history",
    // the desktop's keyrings
    ".local/share/keyrings", ".local/share/kwalletd",
    // browsers' and mail profiles: saved passwords, cookies, sessions
    ".mozilla", ".thunderbird", ".config/google-chrome", ".config/google-chrome-beta",
    ".config/google-chrome-unstable", ".config/chromium", ".config/BraveSoftware", ".config/microsoft-edge",
    ".config/vivaldi", ".config/opera", "snap/firefox", "snap/chromium", ".var/app/org.mozilla.firefox",
    ".var/app/com.google.Chrome", ".var/app/org.chromium.Chromium", ".var/app/com.brave.Browser"};

// Folders the tools never read: the key folders and the kernel's pseudo file systems. Paths are
// compared after symbolic links are resolved; a regular file with more than one name is also
// refused when one of its names lies inside a fenced folder (a hard link to a key file).
class Fence {
public:
    explicit Fence(std::vector<std::filesystem::path> roots);
    // This user's configuration folder, the credential stores above, /proc, /sys and /dev.
    static Fence standard();
    bool forbids(const std::filesystem::path& path) const;
    // The same for a path that is already absolute and resolved.
    bool forbids_resolved(std::string_view path) const;
    // Whether a file inside a fenced folder is this inode. Looks at no more than `budget`
    // entries; a search that cannot finish counts as a yes.
    bool holds_inode(dev_t device, ino_t inode, std::size_t budget = 200'000) const;

private:
    std::vector<std::filesystem::path> m_roots;
};

// The path a file tool opens for `path`, as the fence sees it: absolute, with every link, "."
// and ".." resolved as the kernel resolves them; a part that does not exist is taken as written,
// normalised. What the user is asked to allow.
std::string resolve_target(const std::string& path);

// What the user was shown before a file tool runs: the resolved path and, when something was
// there, which file or folder it was. A link re-pointed or a file replaced between the question
// and the yes then makes the tool refuse instead of reading something the user never saw.
struct ShownTarget {
    std::string path;                                 // as resolve_target gives it
    std::optional<std::pair<dev_t, ino_t>> identity;  // none when nothing was there
};
ShownTarget shown_target(const std::string& path);

// The tree below root; none when no node results (the root has no name or cannot be read). A
// root inside the fence fails with a refusal text, and so does one that no longer resolves to
// the folder `shown` names.
Result<std::optional<FileTreeNode>, std::string> read_file_tree(const std::string& root, const Fence& fence,
                                                                const Limits& limits = {},
                                                                const ShownTarget* shown = nullptr);

// The file's text; with more than max_lines lines, the first max_lines joined by line feeds and
// "\n// ... {} more lines". The error is the read error's text or the refusal; a file whose content
// is key material (key_material.h) is refused wherever it lies. With `shown`, the
// file opened is the one shown (its resolved path, without following a link, and the same
// device and inode), else nothing is read.
Result<std::string, std::string> read_file_contents(const std::string& path, std::size_t max_lines,
                                                    const Fence& fence, const Limits& limits = {},
                                                    const ShownTarget* shown = nullptr);

}  // namespace dravik::context
