#pragma once
// Declarative records: a struct describes its fields once and gets reading (from a JSON object or
// from the array of its members in order) and both writers from that one description.
//
//   struct UpdateConfigRequest {
//       std::string rpc_url;
//       std::optional<std::string> label;        // optional: absent or null reads as none
//       static constexpr std::string_view record_name = "UpdateConfigRequest";
//       static constexpr auto fields() {
//           return std::tuple{json::field("rpcUrl", &UpdateConfigRequest::rpc_url),
//                             json::field("label", &UpdateConfigRequest::label)};
//       }
//   };
//
// Reading reports the same texts the pages and stored files have always shown: "missing field
// `x`", "duplicate field `x`", "invalid type: integer `42`, expected a string", "invalid length 2,
// expected struct X with 3 elements".

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json_text.h"
#include "util/result.h"

namespace dravik::json {

using Value = nlohmann::json;            // parsed input: object keys in byte order
using Ordered = nlohmann::ordered_json;  // records written in declared member order

struct ReadOptions {
    // TOML records given as arrays may carry further values, which are ignored; JSON refuses them.
    bool ignore_extra_array_elements = false;
};

// Customisation point for enums and other types with their own forms:
//   template <> struct Codec<WalletSource> {
//       static Result<WalletSource, std::string> read(const Value&, const ReadOptions&);
//       static Ordered write(const WalletSource&);
//   };
template <typename T>
struct Codec;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename C, typename M>
struct Field {
    using Class = C;
    using Member = M;
    std::string_view key;
    M C::*member;
    M (*default_value)() = nullptr;  // set: an absent key reads as this value
    bool omitted_when_none = false;  // an optional member that is none is left out, not written null
};

template <typename C, typename M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return {key, member, nullptr};
}

template <typename C, typename M>
constexpr Field<C, M> field_or(std::string_view key, M C::*member, M (*default_value)()) {
    return {key, member, default_value};
}

// An optional member that is written only when it holds a value (an event's member that only some
// of its kind carry); read like any optional member.
template <typename C, typename M>
constexpr Field<C, M> field_if_set(std::string_view key, M C::*member) {
    static_assert(IsOptional<M>::value, "only an optional member can be left out");
    return {key, member, nullptr, true};
}

template <typename T>
concept IsRecord = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::fields();
};

template <typename T>
concept HasCodec = requires(const T& t, const Value& v, const ReadOptions& o) {
    Codec<T>::read(v, o);
    Codec<T>::write(t);
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename Cmp, typename A>
struct IsStringMap<std::map<std::string, T, Cmp, A>> : std::true_type {};

// How a value that does not fit is named in messages: "integer `42`", "string \"x\"", "map".
std::string describe_unexpected(const Value& value);
std::string invalid_type(const Value& value, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// The member that parse_text() adds to an object whose keys repeat: the list of repeated keys.
inline constexpr std::string_view kDuplicateMarker = std::string_view("\0dup", 4);
bool has_duplicate(const Value& object, std::string_view key);

template <typename T>
std::string expected_text();

template <typename T>
Result<T, std::string> read(const Value& value, const ReadOptions& options = {});

namespace detail {

template <typename T>
Result<T, std::string> read_integer(const Value& value, std::string_view name) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 &&
             static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
        return static_cast<T>(v);
    }
    return fail(invalid_type(value, name));
}

template <typename T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else
        return "an integer";
}

// Reads one present member; absent members are handled after all present ones were read.
template <typename T, typename F>
void read_present_field(T& out, const F& f, const Value& object, const ReadOptions& options,
                        std::string_view& error_key, std::string& error) {
    using M = typename F::Member;
    auto it = object.find(std::string(f.key));
    if (it == object.end()) return;
    // The keys of a parsed object come in byte order, so the first bad member in that order is
    // the one reported.
    if (!error_key.empty() && error_key < f.key) return;
    if (has_duplicate(object, f.key)) {
        error_key = f.key;
        error = duplicate_field(f.key);
        return;
    }
    auto field_value = read<M>(*it, options);
    if (field_value.is_error()) {
        error_key = f.key;
        error = field_value.release_error();
        return;
    }
    out.*(f.member) = field_value.release_value();
}

template <typename T, typename F>
bool fill_absent_field(T& out, const F& f, const Value& object, std::string& error) {
    using M = typename F::Member;
    if (object.contains(std::string(f.key))) return true;
    if (f.default_value != nullptr) {
        out.*(f.member) = f.default_value();
        return true;
    }
    if constexpr (IsOptional<M>::value) {
        out.*(f.member) = std::nullopt;
        return true;
    }
    error = missing_field(f.key);
    return false;
}

template <typename T>
Result<T, std::string> read_record(const Value& value, const ReadOptions& options) {
    constexpr auto fields = T::fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    T out{};
    std::string error;
    if (value.is_object()) {
        std::string_view error_key;
        std::apply(
            [&](const auto&... f) { (read_present_field(out, f, value, options, error_key, error), ...); },
            fields);
        if (!error.empty()) return fail(error);
        bool good = true;
        std::apply([&](const auto&... f) { ((good = good && fill_absent_field(out, f, value, error)), ...); },
                   fields);
        if (!good) return fail(error);
        return out;
    }
    if (value.is_array()) {
        std::size_t index = 0;
        bool good = true;
        std::apply(
            [&](const auto&... f) {
                ((good = good &&
                         [&] {
                             using M = typename std::decay_t<decltype(f)>::Member;
                             if (index >= value.size()) {
                                 if (f.default_value != nullptr) {
                                     out.*(f.member) = f.default_value();
                                     ++index;
                                     return true;
                                 }
                                 error = "invalid length " + std::to_string(index) + ", expected struct " +
                                         std::string(T::record_name) + " with " + std::to_string(count) +
                                         (count == 1 ? " element" : " elements");
                                 return false;
                             }
                             auto r = read<M>(value[index], options);
                             if (r.is_error()) {
                                 error = r.release_error();
                                 return false;
                             }
                             out.*(f.member) = r.release_value();
                             ++index;
                             return true;
                         }()),
                 ...);
            },
            fields);
        if (!good) return fail(error);
        if (value.size() > count && !options.ignore_extra_array_elements)
            return fail("invalid length " + std::to_string(value.size()) +
                        ", expected fewer elements in array");
        return out;
    }
    return fail(invalid_type(value, "struct " + std::string(T::record_name)));
}

}  // namespace detail

template <typename T>
std::string expected_text() {
    if constexpr (std::is_same_v<T, std::string>)
        return "a string";
    else if constexpr (std::is_same_v<T, bool>)
        return "a boolean";
    else if constexpr (std::is_integral_v<T>)
        return std::string(detail::integer_name<T>());
    else if constexpr (std::is_floating_point_v<T>)
        return "f64";
    else if constexpr (IsOptional<T>::value)
        return expected_text<typename T::value_type>();
    else if constexpr (IsVector<T>::value)
        return "a sequence";
    else if constexpr (IsStringMap<T>::value)
        return "a map";
    else if constexpr (IsRecord<T>)
        return "struct " + std::string(T::record_name);
    else
        return "a value";
}

template <typename T>
Result<T, std::string> read(const Value& value, const ReadOptions& options) {
    if constexpr (HasCodec<T>) {
        return Codec<T>::read(value, options);
    } else if constexpr (std::is_same_v<T, Value>) {
        return value;
    } else if constexpr (std::is_same_v<T, Ordered>) {
        return Ordered(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return fail(invalid_type(value, "a string"));
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer<T>(value, detail::integer_name<T>());
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) return fail(invalid_type(value, "f64"));
        return value.get<T>();
    } else if constexpr (IsOptional<T>::value) {
        if (value.is_null()) return T{std::nullopt};
        return T{DRAVIK_TRY(read<typename T::value_type>(value, options))};
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
        T out;
        for (const auto& element : value) {
            out.push_back(DRAVIK_TRY(read<typename T::value_type>(element, options)));
        }
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        if (!value.is_object()) return fail(invalid_type(value, "a map"));
        T out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == kDuplicateMarker) continue;
            out.insert_or_assign(it.key(), DRAVIK_TRY(read<typename T::mapped_type>(it.value(), options)));
        }
        return out;
    } else if constexpr (IsRecord<T>) {
        return detail::read_record<T>(value, options);
    } else {
        static_assert(sizeof(T) == 0, "no reader for this type: give it fields() or a json::Codec");
    }
}

// ---- writing ----

template <typename T>
Ordered to_value(const T& value) {
    if constexpr (HasCodec<T>) {
        return Codec<T>::write(value);
    } else if constexpr (std::is_same_v<T, Ordered>) {
        return value;
    } else if constexpr (std::is_same_v<T, Value>) {
        return Ordered(value);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return Ordered(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return Ordered(nullptr);
    } else if constexpr (IsOptional<T>::value) {
        if (!value) return Ordered(nullptr);
        return to_value(*value);
    } else if constexpr (IsVector<T>::value) {
        Ordered out = Ordered::array();
        for (const auto& item : value) out.push_back(to_value(item));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        Ordered out = Ordered::object();
        for (const auto& [key, item] : value) out[key] = to_value(item);
        return out;
    } else if constexpr (IsRecord<T>) {
        Ordered out = Ordered::object();
        auto write = [&](const auto& f) {
            const auto& member = value.*(f.member);
            if constexpr (IsOptional<std::decay_t<decltype(member)>>::value)
                if (f.omitted_when_none && !member) return;
            out[std::string(f.key)] = to_value(member);
        };
        std::apply([&](const auto&... f) { (write(f), ...); }, T::fields());
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no writer for this type: give it fields() or a json::Codec");
    }
}

// Compact text, declared order: the IPC reply form.
template <typename T>
std::string to_text(const T& value) {
    return json_text(to_value(value));
}

// Two-space indentation, UTF-8 kept as it is: the form of the files.
std::string pretty(const Ordered& value);
template <typename T>
std::string to_pretty(const T& value) {
    return pretty(to_value(value));
}

// The same value with object keys in ascending byte order at every level.
Value sorted(const Ordered& value);
template <typename T>
Value to_sorted(const T& value) {
    return sorted(to_value(value));
}

// Parses JSON text; objects with repeated keys keep the last value and remember the repetition
// so that reading a record reports "duplicate field".
Result<Value, std::string> parse_text(std::string_view text);

// Whether arrays and objects nest more than `limit` levels deep (a scalar is depth 0, [] is 1).
// Neither recurses: they are the checks to run before anything copies or writes a value, since
// a recursive copy of a value nested tens of thousands of levels overflows a thread's stack.
bool deeper_than(const Value& value, std::size_t limit);
// The same on JSON text, before it is parsed (brackets inside strings do not count).
bool text_deeper_than(std::string_view text, std::size_t limit);

}  // namespace dravik::json
