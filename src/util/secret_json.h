#pragma once
// Wipes every string held in a JSON value (a parsed request, a reply before it is written out),
// so that a passphrase or a key it carried does not linger in freed memory.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/secret.h"

namespace dravik {

// Walks with a stack of its own: the value may be nested deeper than the thread's stack allows.
template <typename Json>
void wipe_strings(Json& value) {
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            wipe_string(current->template get_ref<typename Json::string_t&>());
        } else if (current->is_structured()) {
            for (auto& item : *current) pending.push_back(&item);
        }
    }
}

}  // namespace dravik
