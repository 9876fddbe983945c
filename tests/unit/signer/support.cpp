#include "unit/signer/support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

extern char** environ;

namespace dravik::test {

namespace {

std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::path(made);
}

// Installs the capture on the default logger (which every module logger is cloned from) and on
// the loggers that exist already, before any test runs.
class CaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto sink = LogCapture::instance();
        spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks().push_back(sink); });
    }
};

[[maybe_unused]] const auto* const g_capture_env = ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

int wait_with_timeout(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::shared_ptr<LogCapture> LogCapture::instance() {
    static const auto capture = std::make_shared<LogCapture>();
    return capture;
}

void LogCapture::sink_it_(const spdlog::details::log_msg& msg) {
    std::string line(msg.logger_name.data(), msg.logger_name.size());
    line += " [";
    line += spdlog::level::to_string_view(msg.level).data();
    line += "] ";
    line.append(msg.payload.data(), msg.payload.size());
    m_lines.push_back(std::move(line));
}

std::vector<std::string> LogCapture::lines() {
    std::lock_guard lock(mutex_);
    return m_lines;
}

std::string LogCapture::text() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : m_lines) {
        all += line;
        all += '\n';
    }
    return all;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    m_lines.clear();
}

std::size_t LogCapture::count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : m_lines)
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool in_secret_service_session() { return std::getenv("DRAVIK_TEST_SECRET_SERVICE") != nullptr; }

int run_in_secret_service_session(const std::string& gtest_filter) {
    const auto home = make_temp_dir("dravik-keyring-");
    const auto runtime_dir = home / "run";
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=" + gtest_filter;

    // The keyring reads its unlock password from standard input; the test passes a fixed one.
    const char* script =
        "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; exec \"$@\"";
    std::vector<std::string> args = {"dbus-run-session", "--", "sh", "-c", script, "sh", self, filter};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            continue;
        env_text.push_back(std::move(entry));
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
    env_text.push_back("DRAVIK_TEST_SECRET_SERVICE=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int status = -1;
    if (::posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, argv.data(), envp.data()) == 0)
        status = wait_with_timeout(pid, std::chrono::seconds(120));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}

std::string lookup_secret(const std::string& service, const std::string& account) {
    const std::string command = "secret-tool lookup service '" + service + "' account '" + account + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace dravik::test
