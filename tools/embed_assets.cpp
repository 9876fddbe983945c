// Turns the pages' static export into the C++ tables of shell/asset_tables.h: every file
// brotli-compressed under its path, the policy hash of every script file, the hashes of every
// page's inline scripts, and the built-in window icon as raw RGBA. Runs at build time only.
//
// usage: embed_assets <export folder> <32x32 icon png> <output .cpp>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/page_scripts.h"

namespace fs = std::filesystem;

namespace {

bool read_all(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

bool compress(const std::string& input, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) size = input.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Bytes as a C++ string literal: printable ASCII as is, everything else as a three-digit octal
// escape, which cannot swallow the character after it.
void write_literal(std::ostream& out, std::string_view bytes) {
    constexpr std::size_t kLine = 96;
    out << "\n    \"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= kLine) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            column += 1;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
            column += 4;
        }
    }
    out << '"';
}

// Not named quoted: for a std::string argument, argument-dependent lookup would pick std::quoted.
std::string cpp_literal(std::string_view text) {
    std::ostringstream out;
    write_literal(out, text);
    std::string s = out.str();
    return s.substr(s.find('"'));
}

struct Asset {
    std::string path;
    std::string compressed;
    std::size_t decoded_size = 0;
};

int fail(const std::string& message) {
    std::cerr << "embed_assets: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: embed_assets <export folder> <icon png> <output .cpp>");
    const fs::path root = argv[1];
    const fs::path icon = argv[2];
    const fs::path output = argv[3];

    std::vector<Asset> assets;
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string rel = "/" + fs::relative(it->path(), root).generic_string();
        std::string bytes;
        if (!read_all(it->path(), bytes)) return fail("cannot read " + it->path().string());
        Asset asset{rel, {}, bytes.size()};
        if (!compress(bytes, asset.compressed)) return fail("cannot compress " + rel);
        if (ends_with(rel, ".js") || ends_with(rel, ".mjs"))
            global_hashes.push_back(dravik::shell::script_hash_source(bytes));
        if (ends_with(rel, ".html")) {
            auto& hashes = page_hashes[rel];
            for (auto script : dravik::shell::inline_scripts(bytes))
                hashes.push_back(dravik::shell::script_hash_source(script));
        }
        assets.push_back(std::move(asset));
    }
    if (ec) return fail("cannot walk " + root.string() + ": " + ec.message());
    if (assets.empty()) return fail("no files in " + root.string());
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
    std::sort(global_hashes.begin(), global_hashes.end());

    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    if (!pixbuf) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail("cannot read icon " + icon.string() + ": " + message);
    }
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                       : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    if (gdk_pixbuf_get_width(rgba) != 32 || gdk_pixbuf_get_height(rgba) != 32) {
        g_object_unref(rgba);
        return fail("the window icon must be 32 x 32");
    }
    std::string icon_bytes;
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    for (int y = 0; y < 32; ++y)
        icon_bytes.append(reinterpret_cast<const char*>(pixels + y * gdk_pixbuf_get_rowstride(rgba)), 32 * 4);
    g_object_unref(rgba);

    std::ostringstream out;
    out << "// Generated by tools/embed_assets from the pages' static export. Do not edit.\n"
        << "#include \"shell/asset_tables.h\"\n\n"
        << "namespace dravik::shell::generated {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].path << "\nconstexpr char kAsset" << i << "[] =";
        write_literal(out, assets[i].compressed);
        out << ";\n\n";
    }
    out << "constexpr AssetEntry kAssetEntries[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    {" << cpp_literal(assets[i].path) << ", {kAsset" << i << ", sizeof kAsset" << i
            << " - 1}, " << assets[i].decoded_size << "},\n";
    }
    out << "};\n\n";
    out << "constexpr std::string_view kGlobalHashes[] = {\n";
    for (const auto& h : global_hashes) out << "    " << cpp_literal(h) << ",\n";
    if (global_hashes.empty()) out << "    \"\",\n";
    out << "};\n\n";
    std::size_t page_index = 0;
    for (const auto& [path, hashes] : page_hashes) {
        out << "constexpr std::string_view kPage" << page_index++ << "[] = {\n";
        for (const auto& h : hashes) out << "    " << cpp_literal(h) << ",\n";
        if (hashes.empty()) out << "    \"\",\n";
        out << "};\n";
    }
    out << "\nconstexpr PageHashes kPageEntries[] = {\n";
    page_index = 0;
    for (const auto& [path, hashes] : page_hashes) {
        out << "    {" << cpp_literal(path) << ", {kPage" << page_index << ", " << hashes.size() << "}},\n";
        ++page_index;
    }
    if (page_hashes.empty()) out << "    {\"\", {}},\n";
    out << "};\n\n";
    out << "constexpr unsigned char kIcon[] = {";
    for (std::size_t i = 0; i < icon_bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(icon_bytes[i])) << ',';
    }
    out << "\n};\n\n}  // namespace\n\n";
    out << "constinit const AssetTables kTables{\n"
        << "    {kAssetEntries, " << assets.size() << "},\n"
        << "    {kGlobalHashes, " << global_hashes.size() << "},\n"
        << "    {kPageEntries, " << page_hashes.size() << "},\n"
        << "};\n"
        << "constinit const std::span<const unsigned char> kDefaultIconRgba{kIcon, sizeof kIcon};\n\n"
        << "}  // namespace dravik::shell::generated\n";

    // Rewrite only on change so that an unchanged export does not recompile the library.
    std::string text = out.str();
    std::string previous;
    if (read_all(output, previous) && previous == text) return 0;
    fs::create_directories(output.parent_path(), ec);
    fs::path temp = output;
    temp += ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!(file << text)) return fail("cannot write " + temp.string());
    }
    fs::rename(temp, output, ec);
    if (ec) return fail("cannot write " + output.string() + ": " + ec.message());
    return 0;
}
