#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace dravik {

constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kPublicFileMode = 0644;

// Writes the whole content to a temporary file in the same folder, flushes it to disk and renames
// it over the target (replace_file), so that a crash leaves either the old or the new file, never
// half of one. The error text is the system's description of the failing step. The temporary
// file's name begins with the target's name, or with `temp_stem` when one is given (for targets
// whose names are too long to grow by the temporary part).
Status<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                      unsigned mode = kPrivateFileMode,
                                      std::string_view temp_extension = "tmp",
                                      std::string_view temp_stem = {});

// Renames `from` over `to`. A replaced file that still has other names (hard links) would keep
// its old content, secrets and all, under them: that content is overwritten with zeros and the
// file emptied before this returns. The wipe comes right after the rename, not before it: the
// target is that same file until the rename, and a crash in between must not leave it empty.
// The wipe does not depend on the old file's mode; an old file with other names that cannot be
// opened for it fails the replacement before the rename, with the reason.
Status<std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// This process's hold on a folder: an exclusive flock (LOCK_EX | LOCK_NB) on a lock file inside
// it, kept while the object lives; a process that ends, however it ends, lets go with it.
// Whatever sweeps a folder's leftovers takes the lock as its proof that no other process of ours
// is writing there.
class FolderLock {
public:
    struct Refusal {
        bool held_elsewhere = false;  // another process holds it; otherwise the lock could not be made
        std::string text;             // the system's description of the failing step
    };
    static constexpr std::string_view kFileName = "instance.lock";

    // Creates the folder (owner-only) and the lock file when missing; never waits. In a folder
    // this process cannot write to, an existing lock file is locked through a read-only
    // descriptor, and a missing one is no refusal: two instances cannot spoil a folder neither
    // can write to, so the hold is then read-only() and not held().
    static Result<FolderLock, Refusal> try_lock(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    const std::filesystem::path& folder() const { return m_folder; }
    // The flock is this process's: only then may it sweep the folder's leftovers.
    bool held() const { return m_fd >= 0; }
    // Nothing can be saved in the folder.
    bool read_only() const { return m_read_only; }

private:
    FolderLock(int fd, std::filesystem::path folder, bool read_only)
        : m_fd(fd), m_folder(std::move(folder)), m_read_only(read_only) {}
    int m_fd = -1;
    std::filesystem::path m_folder;
    bool m_read_only = false;
};

// Removes the temporary files that write_file_atomic leaves when the process dies mid-write
// (one can hold a plain key), in the locked folder (nothing where the lock is not held()), and its subfolders
// down to `depth` levels; symbolic links are not followed. Only for start-up, before anything writes: a
// temporary file of another process would be one it is writing, hence the lock. Returns how many it removed.
std::size_t remove_stale_temp_files(const FolderLock& folder, int depth);

// Creates the folder and its missing parents; folders this call creates get the given mode.
Status<std::string> ensure_dir(const std::filesystem::path& dir, unsigned mode = kPrivateDirMode);

// Copies the file to <file>.bak-<stamp> (owner-only, flushed) before something replaces it; a
// backup of that name already there is never overwritten ("-2", "-3", ... follow). Nothing to do
// and no path when the file does not exist.
Result<std::optional<std::filesystem::path>, std::string> keep_backup(const std::filesystem::path& file,
                                                                      std::string_view stamp);

Result<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes the escape of a control character that has no short escape of its own.
using ControlEscape = void (*)(std::string& out, unsigned char c);

// Appends the text between double quotes, with a backslash before any double quote or backslash,
// "\n", "\r" and "\t", and every other control character (below 0x20, and 0x7f) as `control`
// writes it. Bytes from 0x80 up are copied as they are.
void append_quoted(std::string& out, std::string_view text, ControlEscape control);

// The escapes of a debug print: "\0", and "\u{1b}" for the others.
void debug_control_escape(std::string& out, unsigned char c);

// A path or text as messages and log lines show it: quoted with the escapes of a debug print.
std::string quote_path(const std::filesystem::path& path);
std::string quote_text(std::string_view text);

// HOME as the configuration code reads it: unset, empty or not UTF-8 all count as unset (".").
std::filesystem::path home_dir();

// The home folder the password database names for this process's user, whatever HOME says;
// empty when there is none.
std::filesystem::path account_home();

}  // namespace dravik
