#pragma once

namespace dravik {

// Starts the application and returns when it quits; failures end the process.
void run();

}  // namespace dravik
