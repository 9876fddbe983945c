#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik {

constexpr unsigned k_private_file_mode = 0600;
constexpr unsigned k_private_dir_mode = 0700;
constexpr unsigned k_public_file_mode = 0644;

// Writes the whole content to a temporary file in the same folder, flushes it to disk and renames
// it over the target, so that a crash leaves either the old or the new file, never half of one.
// The error text is the system's description of the failing step.
Status<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                      unsigned mode = k_private_file_mode,
                                      std::string_view temp_extension = "tmp");

// Creates the folder and its missing parents; folders this call creates get the given mode.
Status<std::string> ensure_dir(const std::filesystem::path& dir, unsigned mode = k_private_dir_mode);

Result<std::string, std::string> read_file(const std::filesystem::path& path);

// A path as messages and log lines show it: between double quotes, with a backslash before any
// double quote or backslash and control characters escaped.
std::string quote_path(const std::filesystem::path& path);
std::string quote_text(std::string_view text);

// HOME as the configuration code reads it: unset, empty or not UTF-8 all count as unset (".").
std::filesystem::path home_dir();

}  // namespace dravik
