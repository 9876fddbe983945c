/*
 * Converts WalletSource to and from its text spellings. Codec<WalletSource>::read finds the
 * spelling in a JSON string, or as the single key of a table, and passes it to source_from_name.
 * The way back is wallet_source_name, which the codec's write calls, so both functions must agree
 * on every spelling.
 */
#include "config/entries.h"

namespace dravik {
namespace {

constexpr std::string_view kVariants = "`file`, `keychain`, `mnemonic`";

// Compares exactly, so "File" gives nullopt, which read turns into its unknown-variant error.
std::optional<WalletSource> source_from_name(std::string_view name) {
    if (name == "file") return WalletSource::File;
    if (name == "keychain") return WalletSource::Keychain;
    if (name == "mnemonic") return WalletSource::Mnemonic;
    return std::nullopt;
}

}  // namespace

std::string_view wallet_source_name(WalletSource source) {
    switch (source) {
        case WalletSource::File:
            return "file";
        case WalletSource::Keychain:
            return "keychain";
        case WalletSource::Mnemonic:
            return "mnemonic";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "file";
}

}  // namespace dravik

namespace dravik::json {

// A source is its spelling, or a table holding exactly one spelling as key with an empty value.
Result<WalletSource, std::string> Codec<WalletSource>::read(const Value& value, const ReadOptions&) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (auto source = source_from_name(name)) return *source;
        return fail("unknown variant `" + name + "`, expected one of " + std::string(kVariants));
    }
    if (value.is_object()) {
        // The marker key is not counted: a table of the marker and "file" gives keys = 1 and
        // passes.
        std::size_t keys = 0;
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key() != kDuplicateMarker) ++keys;
        if (keys == 0) return fail(std::string("wanted exactly 1 element, found 0 elements"));
        if (keys > 1) return fail(std::string("wanted exactly 1 element, more than 1 element"));
        auto it = value.begin();
        // One real key is left at this point, so stepping over the marker lands on it.
        if (it.key() == kDuplicateMarker) ++it;
        auto source = source_from_name(it.key());
        if (!source)
            return fail("unknown variant `" + it.key() + "`, expected one of " + std::string(kVariants));
        const auto& inner = it.value();
        if (inner.is_object()) {
            if (!inner.empty()) return fail(std::string("expected empty table"));
            return *source;
        }
        if (inner.is_array()) {
            if (!inner.empty()) return fail(std::string("expected empty array"));
            return *source;
        }
        // Null counts as empty too, so {"file": null} reads as File.
        if (inner.is_null()) return *source;
        return fail(invalid_type(inner, "empty table"));
    }
    return fail(std::string("wanted string or table"));
}

}  // namespace dravik::json
