// The real executable's start-up without a display: the first line it writes, the failure exit
// of a shell that cannot open its window, and a second launch on a folder another one holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "util/files.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the app in the HOME with no display, collecting its standard error and output.
// Root writes whatever a mode says: `as_nobody` runs the app as nobody where the test is root.
constexpr uid_t kNobody = 65534;

Outcome run_in(const std::string& home, const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::vector<std::string>& args = {}, bool as_nobody = false) {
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
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (as_nobody && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
        std::vector<char*> argv{const_cast<char*>(DRAVIK_APP_BINARY)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(DRAVIK_APP_BINARY, argv.data());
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
    return outcome;
}

std::string make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravik-startup-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << pattern;
    return made != nullptr ? made : pattern;
}

// Runs the app with a fresh HOME and no display.
Outcome run_without_display() {
    std::string home = make_home();
    Outcome outcome = run_in(home);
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

// A launch on a configuration folder another process holds, with no session bus to reach that
// one by: refused with a message, before anything of the folder is read, swept or saved.
TEST(Startup, ASecondLaunchWithoutASessionBusIsRefusedAndSweepsNothing) {
    namespace fs = std::filesystem;
    const std::string home = make_home();
    const fs::path folder = fs::path(home) / ".config/quorvel-dravik";
    auto held = dravik::FolderLock::try_lock(folder);
    ASSERT_TRUE(held.is_ok()) << held.error().text;
    // What the holder is in the middle of: a key written and not listed yet, a save half done.
    const std::string config = dravik::write_config_toml(dravik::DravikConfig::defaults()).value();
    const fs::path unlisted_key = folder / "keys/wallet_deadbeef.json";
    const fs::path temporary = folder / "config.toml.dtmp-0123456789abcdef.tmp";
    fs::create_directories(unlisted_key.parent_path());
    std::ofstream(folder / "config.toml") << config;
    std::ofstream(unlisted_key) << "[1,2,3]";
    std::ofstream(temporary) << "half a config";

    Outcome outcome = run_in(home, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus"}});
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("Quorvel Dravik is already running on the configuration folder \"" +
                                  folder.string() + "\""),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("there is no session bus"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("FATAL"), std::string::npos) << outcome.output;

    EXPECT_TRUE(fs::exists(unlisted_key));
    EXPECT_TRUE(fs::exists(temporary));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind("orphaned-", 0), 0u) << entry.path();
    std::ifstream in(folder / "config.toml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), config);

    // Once the folder is free, a launch gets as far as the display.
    { auto gone = std::move(held.value()); }
    Outcome freed = run_in(home, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus"}});
    EXPECT_EQ(freed.status, 1) << freed.output;
    EXPECT_NE(freed.output.find("FATAL: "), std::string::npos) << freed.output;
    fs::remove_all(home);
}

// The usage and the version are printed and the launch ends there: no window is tried (it would
// fail here, with no display), nothing is logged and no configuration folder is made.
TEST(Startup, HelpAndVersionPrintAndExitWithoutTouchingTheHome) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shows;
    };
    const Case cases[] = {
        {{"--help"}, 0, "--version"},
        {{"-h"}, 0, "Usage:"},
        {{"--version"}, 0, "Quorvel Dravik 0.1.0\n"},
        {{"--automation", "--version"}, 0, "Quorvel Dravik 0.1.0\n"},
        {{"--no-such-option"}, 1, "--no-such-option"},
    };
    for (const auto& c : cases) {
        const std::string home = make_home();
        Outcome outcome = run_in(home, {}, c.args);
        EXPECT_EQ(outcome.status, c.status) << c.args[0] << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.shows), std::string::npos) << c.args[0] << ": " << outcome.output;
        EXPECT_EQ(outcome.output.find("Starting Quorvel Dravik"), std::string::npos) << outcome.output;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home) / ".config")) << c.args[0];
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home) / ".local")) << c.args[0];
        std::filesystem::remove_all(home);
    }
}

// The manual lists every option the usage names (GLib's own --help-* variants aside).
TEST(Startup, TheManualListsEveryOption) {
    const std::string home = make_home();
    Outcome usage = run_in(home, {}, {"--help"});
    std::filesystem::remove_all(home);
    ASSERT_EQ(usage.status, 0) << usage.output;
    std::ifstream in(std::filesystem::path(DRAVIK_TEST_PEERS_DIR) / "../../packaging/quorvel-dravik.1");
    std::string manual(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(manual.empty());
    for (std::string::size_type at; (at = manual.find("\\-")) != std::string::npos;)
        manual.replace(at, 2, "-");
    const std::regex option(R"((^|\s)(--[a-z][a-z-]*))");
    std::vector<std::string> listed;
    for (auto it = std::sregex_iterator(usage.output.begin(), usage.output.end(), option);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2];
        if (name.rfind("--help-", 0) == 0) continue;
        listed.push_back(name);
        EXPECT_NE(manual.find(".B " + name + "\n"), std::string::npos) << name << " is not in the manual";
    }
    EXPECT_GE(listed.size(), 3u) << usage.output;
    EXPECT_EQ(manual.find("no arguments"), std::string::npos);
}

// A lock that cannot be taken proves nothing about another instance: the launch is refused
// with the reason, as when the lock is held, and sweeps nothing; what the lock file's link
// names is not touched.
TEST(Startup, ALockFileThatCannotBeTakenRefusesTheLaunch) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& home)> make;
    };
    const Case cases[] = {
        {"a link to a file",
         [](const fs::path& lock, const fs::path& home) {
             std::ofstream(home / "elsewhere") << "kept";
             fs::create_symlink(home / "elsewhere", lock);
         }},
        {"a link to nowhere",
         [](const fs::path& lock, const fs::path& home) { fs::create_symlink(home / "nowhere", lock); }},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
    };
    for (const auto& c : cases) {
        const std::string home = make_home();
        const fs::path folder = fs::path(home) / ".config/quorvel-dravik";
        fs::create_directories(folder / "keys");
        const fs::path unlisted_key = folder / "keys/wallet_deadbeef.json";
        std::ofstream(unlisted_key) << "[1,2,3]";
        std::ofstream(folder / "config.toml")
            << dravik::write_config_toml(dravik::DravikConfig::defaults()).value();
        const fs::path lock = folder / std::string(dravik::FolderLock::kFileName);
        c.make(lock, fs::path(home));

        Outcome outcome =
            run_in(home, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus"}});
        EXPECT_EQ(outcome.status, 1) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("Quorvel Dravik cannot lock the configuration folder \"" +
                                      folder.string() + "\": its lock file"),
                  std::string::npos)
            << c.name << ": " << outcome.output;
        EXPECT_EQ(outcome.output.find("FATAL"), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_TRUE(fs::exists(unlisted_key)) << c.name;
        EXPECT_FALSE(fs::exists(fs::path(home) / "nowhere")) << c.name;
        if (fs::exists(fs::path(home) / "elsewhere")) {
            std::ifstream in(fs::path(home) / "elsewhere");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                      "kept");
        }
        fs::remove_all(home);
    }
}

// A configuration folder nobody can write to (its files readable) cannot be spoiled by two
// instances: the launch goes on, on what it reads, and says once that nothing will be saved.
TEST(Startup, AFolderThatCannotBeWrittenStartsAndSaysNothingWillBeSaved) {
    namespace fs = std::filesystem;
    const std::string home = make_home();
    const fs::path folder = fs::path(home) / ".config/quorvel-dravik";
    fs::create_directories(folder);
    const std::string config = dravik::write_config_toml(dravik::DravikConfig::defaults()).value();
    std::ofstream(folder / "config.toml") << config;
    if (geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

    Outcome outcome =
        run_in(home, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus"}}, {}, true);
    // It gets as far as the display, which this test has none of.
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("FATAL: "), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("cannot lock"), std::string::npos) << outcome.output;
    const std::string notice = "The configuration folder \"" + folder.string() +
                               "\" cannot be written: Quorvel Dravik runs on what it can read there, and "
                               "nothing will be saved";
    const auto at = outcome.output.find(notice);
    EXPECT_NE(at, std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find(notice, at + 1), std::string::npos) << "said twice: " << outcome.output;
    EXPECT_FALSE(fs::exists(folder / std::string(dravik::FolderLock::kFileName)));
    std::ifstream in(folder / "config.toml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), config);
    chmod(folder.c_str(), 0700);
    fs::remove_all(home);
}

}  // namespace
