/*
 * Serves embedded, Brotli-compressed assets out of lookup tables. Both the asset table and the
 * page-hash table are searched by bisection, so each must be sorted by path in the byte order of
 * string_view. Assets are decoded anew on each get, and nothing is cached.
 */
#include "shell/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace dravik::shell {

// Returns the whole decoded text or nothing, never a partial result. size_hint only reserves
// memory, so a wrong value costs allocations but does not change the outcome.
std::optional<std::string> brotli_decode(std::string_view compressed, std::size_t size_hint) {
    constexpr std::size_t kBuffer = 4096;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(size_hint);
    std::array<uint8_t, kBuffer> buffer{};
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // Feed at most one buffer of input at a time, as the output side does.
        std::size_t chunk = std::min(available_in, kBuffer);
        std::size_t chunk_left = chunk;
        uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        result =
            BrotliDecoderDecompressStream(state, &chunk_left, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers chunk_left to what it did not consume and advances next_in itself. An
        // input of 10000 bytes fully consumed each round is fed as 4096, 4096 and 1808.
        available_in -= chunk - chunk_left;
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        // Running out of this chunk is not the end while input remains, so the loop is kept going.
        // With no input left the state stands, and a truncated stream is refused below.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in > 0)
            result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    }
    // Bytes left over after a complete stream also count as failure.
    bool done = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    BrotliDecoderDestroyInstance(state);
    if (!done) return std::nullopt;
    return out;
}

const AssetEntry* AssetStore::find(std::string_view path) const {
    auto assets = m_tables.assets;
    auto it =
        std::lower_bound(assets.begin(), assets.end(), path,
                         [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
    // lower_bound gives the first path not less than the key, which may be a different one, so
    // equality must still be checked.
    if (it == assets.end() || it->path != path) return nullptr;
    return &*it;
}

// An unknown path and a stream that fails to decode give the same empty result.
std::optional<std::string> AssetStore::get(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (!entry) return std::nullopt;
    return brotli_decode(entry->compressed, entry->decoded_size);
}

std::vector<std::string_view> AssetStore::script_hashes(std::string_view page_path) const {
    // The global hashes come first and apply even to a page without an entry of its own. The
    // result holds views, not copies of the text.
    std::vector<std::string_view> hashes(m_tables.global_hashes.begin(), m_tables.global_hashes.end());
    auto pages = m_tables.pages;
    auto it =
        std::lower_bound(pages.begin(), pages.end(), page_path,
                         [](const PageHashes& entry, std::string_view key) { return entry.path < key; });
    if (it != pages.end() && it->path == page_path)
        hashes.insert(hashes.end(), it->hashes.begin(), it->hashes.end());
    return hashes;
}

// Hands out the bytes as stored, still compressed, in table order.
void AssetStore::for_each(const std::function<void(std::string_view, std::string_view)>& fn) const {
    for (const auto& entry : m_tables.assets) fn(entry.path, entry.compressed);
}

}  // namespace dravik::shell
