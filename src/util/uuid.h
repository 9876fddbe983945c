#pragma once

#include <string>

namespace dravik {

// A random version-4 UUID in its canonical lower-case hyphenated form (36 characters).
std::string uuid_v4();
// The same UUID's 32 hex digits without hyphens.
std::string uuid_v4_simple();

}  // namespace dravik
