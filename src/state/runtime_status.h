#pragma once

#include <string>

#include "json/record.h"

namespace dravik {

// Not used by any command yet; the map that holds it exists from start-up.
struct RuntimeStatusDto {
    std::string status;

    static constexpr std::string_view record_name = "RuntimeStatusDto";
    static constexpr auto fields() { return std::tuple{json::field("status", &RuntimeStatusDto::status)}; }
};

}  // namespace dravik
