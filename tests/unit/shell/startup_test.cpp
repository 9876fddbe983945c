// The real executable's start-up without a display: the first line it writes, and the failure
// exit of a shell that cannot open its window.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the app with a fresh HOME and no display, collecting its standard error and output.
Outcome run_without_display() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravik-startup-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << pattern;
    std::string home = made != nullptr ? made : pattern;
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        setenv("HOME", home.c_str(), 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SPDLOG_LEVEL", "XDG_DATA_HOME",
                                 "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "GDK_BACKEND"})
            unsetenv(name);
        execl(DRAVIK_APP_BINARY, DRAVIK_APP_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    Outcome outcome;
    char buffer[4096];
    ssize_t n;
    // read() ends when the child (and anything it left holding the pipe) is gone.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove_all(home);
    return outcome;
}

TEST(Startup, WithoutADisplayLogsFatalAndExitsWithStatus1) {
    Outcome outcome = run_without_display();
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    auto first_line = outcome.output.substr(0, outcome.output.find('\n'));
    EXPECT_NE(first_line.find("info"), std::string::npos) << first_line;
    EXPECT_NE(first_line.find("Starting Quorvel Dravik (multi-threaded)..."), std::string::npos)
        << first_line;
    auto fatal = outcome.output.find("FATAL: ");
    ASSERT_NE(fatal, std::string::npos) << outcome.output;
    auto fatal_line_start = outcome.output.rfind('\n', fatal) + 1;
    EXPECT_NE(outcome.output.substr(fatal_line_start, fatal - fatal_line_start).find("error"),
              std::string::npos)
        << "the FATAL line is written at error level";
}

}  // namespace
