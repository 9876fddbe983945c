#pragma once
// The embedded pages: a read-only view over the generated tables. Assets stay compressed in the
// executable and are decoded on every request; nothing is cached.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_tables.h"

namespace dravik::shell {

class AssetStore {
public:
    explicit AssetStore(AssetTables tables) : m_tables(tables) {}

    // The store compiled into this executable.
    static AssetStore embedded() { return AssetStore(generated::kTables); }

    // The decoded bytes at this exact path ("/index.html"), or nothing when the path is absent
    // or its stream does not decode.
    std::optional<std::string> get(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != nullptr; }

    // The policy sources a page may run: every script file's hash, then the page's inline ones.
    std::vector<std::string_view> script_hashes(std::string_view page_path) const;

    void for_each(const std::function<void(std::string_view path, std::string_view compressed)>& fn) const;

    std::size_t size() const { return m_tables.assets.size(); }
    const AssetTables& tables() const { return m_tables; }

private:
    const AssetEntry* find(std::string_view path) const;

    AssetTables m_tables;
};

// Brotli (RFC 7932) decoding through 4 KiB buffers; nothing on a corrupt or truncated stream.
std::optional<std::string> brotli_decode(std::string_view compressed, std::size_t size_hint = 0);

}  // namespace dravik::shell
