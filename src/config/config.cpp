/*
 * Loads, saves and supplies defaults for config.toml. Reading goes from TOML text to a JSON value
 * and then through the JSON record reader, so one set of field tables serves both formats; writing
 * goes the other way, with Emitter turning ordered JSON into TOML. When no file exists, load()
 * writes the defaults and returns them. ConfigManager sits on top: if loading fails it runs on
 * defaults, and it remembers that a file it could not load is still on disk, so that its first
 * save copies that file before replacing it.
 */
#include "config/config.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <cstdio>

#include "config/defaults.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/json_text.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dravik {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::config"};

// TOML date-times are not texts: they become an object that no text field accepts.
constexpr std::string_view kDatetimeMarker = std::string_view("\0datetime", 9);

// Recurses through tables and arrays. Each as_ call gives null when the node is of another type,
// so the first match decides and only dates and times reach the end.
json::Value toml_to_json(const toml::node& node) {
    if (auto* table = node.as_table()) {
        json::Value out = json::Value::object();
        for (auto&& [key, value] : *table) out[std::string(key.str())] = toml_to_json(value);
        return out;
    }
    if (auto* array = node.as_array()) {
        json::Value out = json::Value::array();
        for (auto&& value : *array) out.push_back(toml_to_json(value));
        return out;
    }
    if (auto* text = node.as_string()) return text->get();
    if (auto* integer = node.as_integer()) return integer->get();
    if (auto* number = node.as_floating_point()) return number->get();
    if (auto* flag = node.as_boolean()) return flag->get();
    // A date or time becomes an object with one marker key. That key starts with a NUL byte, which
    // is why its length is given explicitly where it is defined.
    json::Value marker = json::Value::object();
    marker[std::string(kDatetimeMarker)] = true;
    return marker;
}

// ---- writing ----

bool is_bare_key(std::string_view key) {
    // An empty key has to be quoted in TOML, so it does not count as bare.
    if (key.empty()) return false;
    // Unsigned, because isalnum is undefined for negative values, which bytes of non-ASCII text
    // can be where char is signed. A dot is refused too: written bare, "a.b" would mean key b
    // inside table a.
    for (unsigned char c : key)
        if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
    return true;
}

void toml_control_escape(std::string& out, unsigned char c) {
    if (c == '\b') {
        out += "\\b";
    } else if (c == '\f') {
        out += "\\f";
    } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        out += buf;
    }
}

// Every text is a basic string with TOML's escapes, so no value can change the file's shape.
std::string toml_string(std::string_view text) {
    std::string out;
    append_quoted(out, text, toml_control_escape);
    return out;
}

std::string toml_key(std::string_view key) {
    return is_bare_key(key) ? std::string(key) : toml_string(key);
}

// True only for a non-empty array made up entirely of objects, which is written as repeated
// [[name]] blocks. An empty array is written inline as [], since with no blocks its key would
// vanish from the file.
bool is_table_array(const json::Ordered& value) {
    if (!value.is_array() || value.empty()) return false;
    for (const auto& item : value)
        if (!item.is_object()) return false;
    return true;
}

// Null also counts as plain here, so callers must filter nulls out first, as table() does.
bool is_plain(const json::Ordered& value) {
    return !value.is_object() && !is_table_array(value);
}

// Collects the TOML text in out. When a method returns false, error holds the reason and out may
// be half written, so it must be discarded.
struct Emitter {
    std::string out;
    std::string error;

    bool scalar(const json::Ordered& value, std::string& text) {
        switch (value.type()) {
            case json::Ordered::value_t::string:
                text = toml_string(value.get_ref<const std::string&>());
                return true;
            case json::Ordered::value_t::boolean:
                text = value.get<bool>() ? "true" : "false";
                return true;
            case json::Ordered::value_t::number_integer:
                text = std::to_string(value.get<std::int64_t>());
                return true;
            case json::Ordered::value_t::number_unsigned: {
                auto v = value.get<std::uint64_t>();
                // TOML integers are signed 64-bit: 9223372036854775807 is written, and one more is
                // refused rather than wrapped to a negative number.
                if (v > static_cast<std::uint64_t>(INT64_MAX)) {
                    error = "integer out of range";
                    return false;
                }
                text = std::to_string(v);
                return true;
            }
            case json::Ordered::value_t::number_float:
                text = json_text(value);
                return true;
            // Reached by a null inside an array, or by an object in an array that also holds other
            // kinds of values; neither has a form here.
            default:
                error = "unsupported value";
                return false;
        }
    }

    bool value_text(const json::Ordered& value, std::string& text) {
        if (!value.is_array()) return scalar(value, text);
        // Up to one element stays on one line, as in ["a"]. Longer arrays get one element per line
        // with a comma after each, including the last, which TOML allows inside arrays.
        if (value.size() <= 1) {
            text = "[";
            for (const auto& item : value) {
                std::string one;
                if (!value_text(item, one)) return false;
                text += one;
            }
            text += "]";
            return true;
        }
        text = "[\n";
        for (const auto& item : value) {
            std::string one;
            if (!value_text(item, one)) return false;
            text += "    " + one + ",\n";
        }
        text += "]";
        return true;
    }

    void header(const std::string& line) {
        // A blank line separates blocks, but the file does not begin with one.
        if (!out.empty()) out += "\n";
        out += line + "\n";
    }

    // Writes one object in three passes. Plain values must come first, because in TOML a key after
    // a header belongs to that header's table, not to the parent. Headers carry the full dotted
    // path, so nested tables can follow in turn.
    bool table(const std::string& path, const json::Ordered& object) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            // TOML has no null, so an unset field is left out of the file altogether.
            if (it.value().is_null() || !is_plain(it.value())) continue;
            std::string text;
            if (!value_text(it.value(), text)) return false;
            out += toml_key(it.key()) + " = " + text + "\n";
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().is_object()) continue;
            std::string sub = path.empty() ? toml_key(it.key()) : path + "." + toml_key(it.key());
            bool has_plain = false, has_tables = false;
            for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) {
                if (inner.value().is_null()) continue;
                (is_plain(inner.value()) ? has_plain : has_tables) = true;
            }
            // A table that only groups other tables (like `network`) gets no header of its own.
            if (has_plain || !has_tables) header("[" + sub + "]");
            if (!table(sub, it.value())) return false;
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!is_table_array(it.value())) continue;
            std::string sub = path.empty() ? toml_key(it.key()) : path + "." + toml_key(it.key());
            // Each item opens its own [[...]] block before its content is written, because TOML
            // attaches subtables such as [a.b] to the latest element of a.
            for (const auto& item : it.value()) {
                header("[[" + sub + "]]");
                if (!table(sub, item)) return false;
            }
        }
        return true;
    }
};

std::string quoted(const std::filesystem::path& path) {
    return quote_path(path);
}

}  // namespace

// Returns a reference into this object, so changes made through it alter the stored profile. The
// match is case-sensitive, and any other text, including an empty one, selects devnet.
NetworkConfig& NetworkProfiles::for_cluster(std::string_view cluster) {
    if (cluster == "mainnet-beta" || cluster == "mainnet") return mainnet;
    if (cluster == "localnet") return localnet;
    return devnet;
}

const NetworkConfig& NetworkProfiles::for_cluster(std::string_view cluster) const {
    // The cast only lets both overloads share one lookup: the other one modifies nothing, and the
    // result leaves as const again.
    return const_cast<NetworkProfiles*>(this)->for_cluster(cluster);
}

DravikConfig DravikConfig::defaults() {
    DravikConfig config;
    config.general =
        GeneralConfig{"Quorvel Dravik", "0.1.0", "devnet", 30, std::nullopt, std::string("dark")};
    // Takes the two URLs and puts the program id between them, in the member order of
    // NetworkConfig; the three profiles share that id.
    auto profile = [](std::string_view rpc, std::string_view ws) {
        return NetworkConfig{std::string(rpc), std::string(defaults::kConfigProgramId), std::string(ws)};
    };
    config.network.devnet = profile(defaults::kDevnetRpcUrl, defaults::kDevnetWsUrl);
    config.network.mainnet = profile(defaults::kMainnetRpcUrl, defaults::kMainnetWsUrl);
    config.network.localnet = profile(defaults::kLocalnetRpcUrl, defaults::kLocalnetWsUrl);
    // The path keeps its "~/" so that the saved file does not depend on one home folder;
    // resolve_path expands that form.
    config.wallets.push_back(WalletEntry{"default", "Default Dev Wallet",
                                         "~/.config/quorvel-dravik/keys/default.json", "devnet",
                                         WalletSource::File, true});
    return config;
}

std::filesystem::path DravikConfig::config_dir() {
    return home_dir() / defaults::kConfigFolder;
}

std::filesystem::path DravikConfig::resolve_path(std::string_view text) {
    // Only a leading "~/" is expanded; "~" alone and "~name/x" stay as they are. Both characters
    // are dropped, because "/keys" would be an absolute path and joining it would discard the home
    // folder.
    if (text.size() >= 2 && text.substr(0, 2) == "~/")
        return home_dir() / std::filesystem::path(text.substr(2));
    return std::filesystem::path(text);
}

// The first entry marked as default wins; null when none is. The pointer refers into wallets, so
// adding or removing entries can invalidate it.
const WalletEntry* DravikConfig::default_wallet() const {
    for (const auto& wallet : wallets)
        if (wallet.is_default) return &wallet;
    return nullptr;
}

json::Value DravikConfig::to_json_value() const {
    json::Value value = json::to_sorted(*this);
    auto& sidecar_values = value["sidecars"];
    // Replaces each sidecar entry by index with the form from sidecar_config_json, which relies on
    // the JSON array keeping the order of the sidecars vector.
    for (std::size_t i = 0; i < sidecars.size(); ++i)
        sidecar_values[i] = sidecar::sidecar_config_json(sidecars[i]);
    return value;
}

Result<DravikConfig, std::string> parse_config_toml(std::string_view text) {
    // Declared outside the try block because it is used after it. Syntax errors arrive as
    // exceptions and leave as an error result.
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(std::string(e.description()));
    }
    json::ReadOptions options;
    options.ignore_extra_array_elements = true;
    return json::read<DravikConfig>(toml_to_json(table), options);
}

Result<std::string, std::string> write_config_toml(const DravikConfig& config) {
    Emitter emitter;
    // Uses to_value, not to_json_value, so the special sidecar form made there does not reach the
    // file.
    if (!emitter.table("", json::to_value(config))) return fail(emitter.error);
    // The explicit move is needed because a member of a local object is not moved automatically on
    // return.
    return std::move(emitter.out);
}

Status<ConfigError> DravikConfig::save() const {
    const auto dir = config_dir();
    if (auto made = ensure_dir(dir, kPrivateDirMode); made.is_error())
        return fail(ConfigError{"Failed to create config dir " + quoted(dir), made.release_error()});
    // An older folder may have been created with looser rights.
    ::chmod(dir.c_str(), kPrivateDirMode);
    const auto path = dir / "config.toml";
    // The text is complete before the file is touched, so a value that TOML cannot hold leaves the
    // previous config in place.
    auto text = write_config_toml(*this);
    if (text.is_error()) return fail(ConfigError{"Failed to serialize config to TOML", text.release_error()});
    if (auto written = write_file_atomic(path, text.value(), kPrivateFileMode); written.is_error())
        return fail(ConfigError{"Failed to write config to " + quoted(path), written.release_error()});
    logger()->info("Config saved to {}", quoted(path));
    return ok();
}

Result<DravikConfig, ConfigError> DravikConfig::load() {
    const auto path = config_path();
    struct stat info {};
    // A failed stat is taken as a first run. The defaults are saved before they are returned, so
    // an error in that save fails the load too.
    if (::stat(path.c_str(), &info) != 0) {
        logger()->info("Config not found at {}, creating default", quoted(path));
        DravikConfig config = defaults();
        DRAVIK_TRY(config.save());
        return config;
    }
    auto text = read_file(path);
    if (text.is_error())
        return fail(ConfigError{"Failed to read config at " + quoted(path), text.release_error()});
    if (!is_valid_utf8(text.value()))
        return fail(
            ConfigError{"Failed to read config at " + quoted(path), "stream did not contain valid UTF-8"});
    auto config = parse_config_toml(text.value());
    if (config.is_error())
        return fail(ConfigError{"Failed to parse config TOML at " + quoted(path), config.release_error()});
    logger()->info("Config loaded from {}", quoted(path));
    // User ids become folder names: one not of the application's own form is never used as one.
    for (const auto& profile : config.value().users)
        if (!is_user_id(profile.id))
            logger()->warn("User id {} in config.toml is not one this application makes: refused",
                           quote_text(profile.id));
    // Both id checks only write warnings: the load still succeeds and the ids stay in the returned
    // config as read.
    if (const auto& active = config.value().active_user_id; active && !is_user_id(*active))
        logger()->warn("Active user id {} in config.toml is not one this application makes: refused",
                       quote_text(*active));
    return config.release_value();
}

ConfigManager ConfigManager::create() {
    std::error_code exists_ec;
    // Must be sampled before load(), which creates the file when there is none; afterwards a first
    // run would look like a config that was read.
    const bool existed = std::filesystem::exists(DravikConfig::config_path(), exists_ec);
    auto loaded = DravikConfig::load();
    if (loaded.is_ok()) {
        ConfigManager manager(loaded.release_value(), true);
        manager.m_read_from_file = existed;
        return manager;
    }
    auto error = loaded.release_error();
    logger()->warn("Failed to load config ({}), using default", error.message);
    std::error_code ec;
    // Checked again after the failure. If a file is there, the flag becomes false and the first
    // save() keeps a copy; if not, there is nothing to preserve.
    bool file_exists = std::filesystem::exists(DravikConfig::config_path(), ec);
    return ConfigManager(DravikConfig::defaults(), !file_exists);
}

Status<ConfigError> ConfigManager::save() {
    if (!m_loaded_from_disk) {
        // The file that failed to load may hold the user's only copy of their settings: keep it.
        const auto path = DravikConfig::config_path();
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            auto backup = path;
            // Appends to the file name without a separator, giving config.toml.bak- and the time
            // stamp.
            backup += ".bak-" + compact_utc_stamp(std::chrono::system_clock::now());
            std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec)
                return fail(ConfigError{"Failed to write config to " + quote_path(path),
                                        "could not keep the unreadable file: " + ec.message()});
            ::chmod(backup.c_str(), kPrivateFileMode);
            logger()->warn("Unreadable config kept as {} before saving", quote_path(backup));
        }
        // Set only once the copy has succeeded, so a failed backup stops this save and is tried
        // again on the next. After that no further copy is made, even if the write below fails.
        m_loaded_from_disk = true;
    }
    return m_config.save();
}

}  // namespace dravik
