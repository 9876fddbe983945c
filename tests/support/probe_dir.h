#pragma once
// Real child processes for the tests that start them: small shell scripts in a temporary folder
// whose name carries a marker, a wait for conditions with a time-out, and a check that no process
// started from a test's folder outlives the test. Nothing of the application: the process layer's
// own tests use it as the sidecar tests do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dravik::sidecar::testing {

inline constexpr std::string_view kProbeMarker = "dravik-sidecar-probe-";

// Loops of short sleeps keep the shell itself alive (and named after its script) until a signal.
inline constexpr const char* kIdleLoop = "while :; do sleep 0.05; done";

// Polls until the condition holds; false after the time-out.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Command lines of the live processes whose command line holds the text.
// A /proc file's whole text, or "" once the process is gone: a plain read, as a stream's read of
// a vanished process's file throws instead of failing.
inline std::string read_proc_file(const std::filesystem::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

inline std::vector<std::string> processes_mentioning(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat_line = read_proc_file(entry.path() / "stat");
        auto close = stat_line.rfind(')');
        if (close != std::string::npos && close + 2 < stat_line.size() && stat_line[close + 2] == 'Z')
            continue;
        std::string cmdline = read_proc_file(entry.path() / "cmdline");
        if (cmdline.find(text) != std::string::npos) {
            for (auto& c : cmdline)
                if (c == '\0') c = ' ';
            found.push_back(name + ": " + cmdline);
        }
    }
    return found;
}

inline bool process_alive(std::uint32_t pid) {
    std::string line = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (line.empty()) return false;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// A temporary folder of scripts; at the end, no process started from it may be left.
class ProbeDir {
public:
    // Under DRAVIK_SIDECAR_PROBE_ROOT when set (the test run's own folder, which its cleanup
    // step checks), else under the temporary folder.
    ProbeDir() {
        const char* root = std::getenv("DRAVIK_SIDECAR_PROBE_ROOT");
        std::filesystem::path parent = root && *root ? root : std::filesystem::temp_directory_path();
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        std::string pattern = (parent / (std::string(kProbeMarker) + "XXXXXX")).string();
        char* made = ::mkdtemp(pattern.data());
        m_path = made ? made : pattern;
    }
    ~ProbeDir() {
        bool clean = wait_until([this] { return processes_mentioning(m_path.string()).empty(); },
                                std::chrono::seconds(5));
        auto left = processes_mentioning(m_path.string());
        for (const auto& line : left) {
            ADD_FAILURE() << "process left behind: " << line;
            ::kill(std::stoi(line.substr(0, line.find(':'))), SIGKILL);
        }
        EXPECT_TRUE(clean);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ProbeDir(const ProbeDir&) = delete;
    ProbeDir& operator=(const ProbeDir&) = delete;

    // Writes an executable /bin/sh script and returns its path.
    std::string script(const std::string& name, const std::string& body) {
        auto path = m_path / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::filesystem::path path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace dravik::sidecar::testing
