#pragma once

#include <string>

namespace dravik {

// The registry's network settings, read from the environment once at start-up and never changed.
struct BrqConfig {
    std::string rpc_url;
    std::string program_id;
    std::string agents_file;
    std::string cluster;
    // Where an agent's page lives: the agent explorer (profiles link to it) and the product web
    // site (identity NFTs point to it).
    std::string explorer_url;
    std::string site_url;

    static BrqConfig from_env();
};

}  // namespace dravik
