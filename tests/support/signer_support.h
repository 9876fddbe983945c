#pragma once
// Header-only test support shared by the signer and wallet tests: a capture of every log line, file helpers
// and a real Secret Service session for the credential-store tests.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dravik::test {

// Every formatted log line of every logger, from the moment the capture is installed (once per
// process, before the first test).
class LogCapture final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static std::shared_ptr<LogCapture> instance();

    std::vector<std::string> lines();
    std::string text();
    void clear();
    // How many captured lines contain the text.
    std::size_t count(const std::string& needle);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

// Polls the condition until it holds or the time-out passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A file's permission bits (0600, 0700...).
unsigned mode_of(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// True inside the private D-Bus session that run_in_secret_service_session() starts.
bool in_secret_service_session();
// Runs this test executable again, limited to the named test, inside a private D-Bus session
// with an unlocked gnome-keyring and a fresh HOME; returns the child's exit status (-1 when it
// could not be started or did not finish within the time-out).
int run_in_secret_service_session(const std::string& gtest_filter);
// The same inside a private D-Bus session (no service activation) where a fake Secret Service
// owns the name and never answers (tests/fakes/silent_secret_service).
bool in_silent_secret_service_session();
int run_in_silent_secret_service_session(const std::string& gtest_filter);
// secret-tool lookup service <s> account <a> inside the session; nullopt-like empty when absent.
std::string lookup_secret(const std::string& service, const std::string& account);

// ---- implementation ----

namespace detail {

inline std::filesystem::path make_temp_dir(const std::string& prefix) {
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
        spdlog::apply_all(
            [&](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks().push_back(sink); });
    }
};

[[maybe_unused]] inline const auto* const kGCaptureEnv =
    ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

inline int wait_with_timeout(pid_t pid, std::chrono::seconds limit) {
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

}  // namespace detail

inline std::shared_ptr<LogCapture> LogCapture::instance() {
    static const auto capture = std::make_shared<LogCapture>();
    return capture;
}

inline void LogCapture::sink_it_(const spdlog::details::log_msg& msg) {
    std::string line(msg.logger_name.data(), msg.logger_name.size());
    line += " [";
    line += spdlog::level::to_string_view(msg.level).data();
    line += "] ";
    line.append(msg.payload.data(), msg.payload.size());
    m_lines.push_back(std::move(line));
}

inline std::vector<std::string> LogCapture::lines() {
    std::lock_guard lock(mutex_);
    return m_lines;
}

inline std::string LogCapture::text() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : m_lines) {
        all += line;
        all += '\n';
    }
    return all;
}

inline void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    m_lines.clear();
}

inline std::size_t LogCapture::count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : m_lines)
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool in_secret_service_session() {
    return std::getenv("DRAVIK_TEST_SECRET_SERVICE") != nullptr;
}

inline bool in_silent_secret_service_session() {
    return std::getenv("DRAVIK_TEST_SILENT_SECRET_SERVICE") != nullptr;
}

namespace detail {

// Runs this test executable again, limited to the filter, as the last arguments of `launcher`
// with a fresh HOME and the marker variable set; the child's exit status, or -1.
inline int run_in_session(
    const std::string& gtest_filter,
    const std::function<std::vector<std::string>(const std::filesystem::path& home)>& launcher,
    const std::string& marker) {
    const auto home = make_temp_dir("dravik-keyring-");
    const auto runtime_dir = home / "run";
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    std::vector<std::string> args = launcher(home);
    args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_filter=" + gtest_filter);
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
    env_text.push_back(marker + "=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int status = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0)
        status = wait_with_timeout(pid, std::chrono::seconds(120));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}

}  // namespace detail

inline int run_in_secret_service_session(const std::string& gtest_filter) {
    return detail::run_in_session(
        gtest_filter,
        [](const std::filesystem::path&) {
            // The keyring reads its unlock password from standard input; the test passes a fixed one.
            const char* script =
                "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; "
                "exec \"$@\"";
            return std::vector<std::string>{"dbus-run-session", "--", "sh", "-c", script, "sh"};
        },
        "DRAVIK_TEST_SECRET_SERVICE");
}

inline int run_in_silent_secret_service_session([[maybe_unused]] const std::string& gtest_filter) {
#ifdef DRAVIK_SILENT_SECRET_SERVICE
    return detail::run_in_session(
        gtest_filter,
        [](const std::filesystem::path& home) {
            // A bus of the session's kind that starts nothing by itself: no keyring can be
            // activated behind the fake's back.
            const auto config = home / "bus.conf";
            write_text(config,
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:tmpdir=" +
                           home.string() +
                           "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n");
            return std::vector<std::string>{"dbus-run-session", "--config-file=" + config.string(), "--",
                                            DRAVIK_SILENT_SECRET_SERVICE, "--"};
        },
        "DRAVIK_TEST_SILENT_SECRET_SERVICE");
#else
    ADD_FAILURE() << "built without the silent Secret Service";
    return -1;
#endif
}

inline std::string lookup_secret(const std::string& service, const std::string& account) {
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
