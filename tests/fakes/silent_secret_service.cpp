// A Secret Service that never answers: it owns org.freedesktop.secrets on the session bus and
// drops every call made to it, as a desktop keyring does whose prompt nobody answers.
//
//   silent_secret_service --print-address      prints the bus address once the name is owned,
//                                              then waits for SIGTERM or SIGINT
//   silent_secret_service -- PROGRAM ARGS...   runs the program once the name is owned and
//                                              exits with its status

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

// Runs on the connection's worker thread: every call that reaches this process is swallowed
// unanswered; replies to its own calls pass.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

int usage() {
    std::fprintf(stderr, "usage: silent_secret_service --print-address | -- PROGRAM [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool print_address = argc == 2 && std::strcmp(argv[1], "--print-address") == 0;
    const bool run_program = argc >= 3 && std::strcmp(argv[1], "--") == 0;
    if (!print_address && !run_program) return usage();

    // Blocked before the connection's thread starts, so that only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "silent_secret_service: no session bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_add_filter(bus, swallow_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kSecretsName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "silent_secret_service: RequestName: %s\n", error->message);
        return 1;
    }
    guint32 owned = 0;
    g_variant_get(reply, "(u)", &owned);
    g_variant_unref(reply);
    if (owned != kPrimaryOwner) {
        std::fprintf(stderr, "silent_secret_service: %s has another owner\n", kSecretsName);
        return 1;
    }

    if (print_address) {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::printf("%s\n", address ? address : "");
        std::fflush(stdout);
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        return 0;
    }

    // The program gets the signals back as they were.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[2], nullptr, &attributes, argv + 2, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        std::fprintf(stderr, "silent_secret_service: %s: %s\n", argv[2], std::strerror(spawned));
        return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
