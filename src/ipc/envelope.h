#pragma once
// The success reply of the enveloped commands: {"reqId", "data", "elapsedMs"} in that order. The
// command returns its data; the runner of its row measures it and wraps the data.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "json/record.h"
#include "util/secret_json.h"
#include "util/uuid.h"

namespace dravik {

struct CmdEnvelope {
    std::string req_id;
    nlohmann::ordered_json data;
    std::uint64_t elapsed_ms = 0;

    static constexpr std::string_view record_name = "CmdEnvelope";
    static constexpr auto fields() {
        return std::tuple{json::field("reqId", &CmdEnvelope::req_id), json::field("data", &CmdEnvelope::data),
                          json::field("elapsedMs", &CmdEnvelope::elapsed_ms)};
    }
};

// Measures one enveloped command: start() at the beginning of its work, finish() with the
// result, which draws the request id.
class Envelope {
public:
    static Envelope start() { return Envelope(); }

    template <typename T>
    CmdEnvelope finish(const T& data) const {
        return finish_value(json::to_value(data));
    }
    CmdEnvelope finish_null() const { return finish_value(nullptr); }

    std::uint64_t elapsed_ms() const {
        auto elapsed = std::chrono::steady_clock::now() - m_start;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

private:
    Envelope() = default;
    CmdEnvelope finish_value(nlohmann::ordered_json data) const {
        std::uint64_t elapsed = elapsed_ms();
        return CmdEnvelope{uuid_v4(), std::move(data), elapsed};
    }

    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Wipes every string a reply's data holds, through the records' field lists: the data of some
// replies is a secret (a seed phrase, an exported key) and must not linger in freed memory.
template <typename T>
void wipe_reply_data(T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        wipe_string(value);
    } else if constexpr (std::is_same_v<T, json::Value> || std::is_same_v<T, json::Ordered>) {
        wipe_strings(value);
    } else if constexpr (json::IsOptional<T>::value) {
        if (value) wipe_reply_data(*value);
    } else if constexpr (json::IsVector<T>::value) {
        for (auto& item : value) wipe_reply_data(item);
    } else if constexpr (json::IsStringMap<T>::value) {
        for (auto& [key, item] : value) wipe_reply_data(item);
    } else if constexpr (json::IsRecord<T> && !json::HasCodec<T>) {
        std::apply([&](const auto&... f) { (wipe_reply_data(value.*(f.member)), ...); }, T::fields());
    }
}

// The text of an enveloped reply; every copy of the data on the way to it is wiped.
template <typename T>
std::string envelope_text(const Envelope& envelope, T& data) {
    CmdEnvelope wrapped = envelope.finish(data);
    json::Ordered value = json::to_value(wrapped);
    std::string text = json_text(value);
    wipe_reply_data(data);
    wipe_strings(wrapped.data);
    wipe_strings(value);
    return text;
}

}  // namespace dravik
