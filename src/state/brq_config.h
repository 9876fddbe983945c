#pragma once

#include <string>

namespace dravik {

// The registry's network settings, read from the environment once at start-up and never changed.
struct BrqConfig {
    std::string rpc_url;
    std::string program_id;
    std::string agents_file;
    std::string cluster;

    static BrqConfig from_env();
};

}  // namespace dravik
