#pragma once
// The TypeScript form of the types the records describe: a record becomes an interface named by
// its record_name with one member per field, the other types their plain counterparts. Used to
// write the pages' typed command list from the same field lists that read and write the values.

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "json/record.h"
#include "util/result.h"

namespace dravik::json {

class TypeScript {
public:
    // The type's TypeScript form; a record met for the first time is added to interfaces().
    template <typename T>
    std::string type_of() {
        if constexpr (HasCodec<T>) {
            static_assert(
                requires { Codec<T>::ts_type; },
                "a Codec used in a command names its TypeScript form as ts_type");
            return std::string(Codec<T>::ts_type);
        } else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, Ordered>) {
            return "unknown";
        } else if constexpr (std::is_same_v<T, std::string>) {
            return "string";
        } else if constexpr (std::is_same_v<T, bool>) {
            return "boolean";
        } else if constexpr (std::is_arithmetic_v<T>) {
            return "number";
        } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, Ok>) {
            return "null";
        } else if constexpr (IsOptional<T>::value) {
            return type_of<typename T::value_type>() + " | null";
        } else if constexpr (IsVector<T>::value) {
            std::string element = type_of<typename T::value_type>();
            return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
        } else if constexpr (IsStringMap<T>::value) {
            return "Record<string, " + type_of<typename T::mapped_type>() + ">";
        } else if constexpr (IsRecord<T>) {
            return record<T>();
        } else {
            static_assert(sizeof(T) == 0,
                          "no TypeScript form for this type: give it fields() or a json::Codec");
        }
    }

    // A member of an object whose key the reader lets be absent is written "key?".
    template <typename M>
    static constexpr bool may_be_absent = IsOptional<M>::value;

    // Interfaces by name, each "export interface Name {...}"; two different records that share a
    // name are an error named here, found when the list is written.
    const std::map<std::string, std::string>& interfaces() const { return m_interfaces; }
    const std::string& error() const { return m_error; }

private:
    template <typename T>
    std::string record() {
        const std::string name(T::record_name);
        auto found = m_interfaces.find(name);
        if (found != m_interfaces.end()) {
            if (m_described.at(name) != describe_id<T>() && m_error.empty())
                m_error = "two records are named " + name;
            return name;
        }
        // Reserved first, so that a record that holds itself ends.
        m_interfaces[name] = "export interface " + name + " {}";
        m_described[name] = describe_id<T>();
        std::string body;
        std::apply(
            [&](const auto&... f) {
                ((body += member<typename std::decay_t<decltype(f)>::Member>(
                      f.key, f.default_value != nullptr, f.omitted_when_none)),
                 ...);
            },
            T::fields());
        m_interfaces[name] = "export interface " + name + " {" + (body.empty() ? "" : "\n" + body) + "}";
        return name;
    }

    template <typename M>
    std::string member(std::string_view key, bool has_default, bool omitted_when_none) {
        // Left out when none, so never null: "key?: T".
        if constexpr (IsOptional<M>::value)
            if (omitted_when_none)
                return "  " + quoted_key(key) + "?: " + type_of<typename M::value_type>() + ";\n";
        const bool optional = has_default || may_be_absent<M>;
        return "  " + quoted_key(key) + (optional ? "?: " : ": ") + type_of<M>() + ";\n";
    }

    static std::string quoted_key(std::string_view key) {
        for (char c : key)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
                return "\"" + std::string(key) + "\"";
        return std::string(key);
    }

    // One address per record type: two types with one name differ here.
    template <typename T>
    static const void* describe_id() {
        static const char id = 0;
        return &id;
    }

    std::map<std::string, std::string> m_interfaces;
    std::map<std::string, const void*> m_described;
    std::string m_error;
};

}  // namespace dravik::json
