#pragma once
// Test support shared by the signer and wallet tests: a capture of every log line, file helpers
// and a real Secret Service session for the credential-store tests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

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
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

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
// secret-tool lookup service <s> account <a> inside the session; nullopt-like empty when absent.
std::string lookup_secret(const std::string& service, const std::string& account);

}  // namespace dravik::test
