#pragma once
// The shape of the tables that tools/embed_assets generates from the pages' static export. They
// are constant-initialised data: nothing is built when the process starts.

#include <cstddef>
#include <span>
#include <string_view>

namespace dravik::shell {

struct AssetEntry {
    std::string_view path;        // "/index.html", "/assets/app-3f2a.js": the file's path in the export
    std::string_view compressed;  // brotli stream of the file's bytes
    std::size_t decoded_size = 0;
};

struct PageHashes {
    std::string_view path;                     // an HTML page of the export
    std::span<const std::string_view> hashes;  // its inline scripts, document order
};

// Every table is sorted by path in byte order so that a lookup is a binary search.
struct AssetTables {
    std::span<const AssetEntry> assets;
    std::span<const std::string_view> global_hashes;  // one per script file of the export
    std::span<const PageHashes> pages;
};

namespace generated {
// Defined in the generated embedded_assets.cpp.
extern const AssetTables kTables;
// The built-in 32 x 32 window icon as straight RGBA rows.
inline constexpr int kIconWidth = 32;
inline constexpr int kIconHeight = 32;
extern const std::span<const unsigned char> kDefaultIconRgba;
}  // namespace generated

}  // namespace dravik::shell
