#pragma once
// The application's state and runtime by name only, for headers that pass them along.

namespace dravik {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace dravik
