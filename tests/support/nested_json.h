#pragma once
// Deeply nested values for the tests and benches of the readers and writers that must bound them.

#include <cstddef>

#include "json/record.h"

namespace dravik::test_support {

// Arrays nested `depth` levels, built without recursion.
inline json::Value nested_arrays(std::size_t depth) {
    json::Value outer = json::Value::array();
    json::Value* inner = &outer;
    for (std::size_t i = 1; i < depth; ++i) {
        inner->push_back(json::Value::array());
        inner = &inner->back();
    }
    return outer;
}

}  // namespace dravik::test_support
