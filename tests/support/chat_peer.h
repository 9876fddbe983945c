/*
 * Starts a Python service, learns its port from a file and then drives it over HTTP with libcurl.
 * start() makes the folder, spawns the script and polls until the port appears; only then do the
 * control calls have an address to use. Operations go as POST to /control, and requests() reads
 * back what the service recorded. The object owns both the process and the folder, so dropping the
 * pointer ends both.
 */
#pragma once
// Runs tests/peers/chat_completions.py, the loopback chat-completion service, as a child process
// of one test; the destructor stops it (SIGTERM, then SIGKILL) and removes its folder.
//
//   auto peer = dravik::test::ChatPeer::start();
//   ASSERT_TRUE(peer);
//   env.set("LLM_BASE_URL", peer->base_url());
//   peer->queue({{{"status", 500}, {"text", "overloaded"}}});
//   nlohmann::json seen = peer->requests();

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program; the child is given this process's
// environment through it.
extern char** environ;

namespace dravik::test {

class ChatPeer {
public:
    // Returns null when the folder, the spawn or the script fails, or when no port appears within
    // the timeout.
    static std::unique_ptr<ChatPeer> start(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::string folder = (std::filesystem::temp_directory_path() / "dravik-chat-peer-XXXXXX").string();
        // mkdtemp replaces the X's in place, so from here on folder holds the real name.
        if (::mkdtemp(folder.data()) == nullptr) return nullptr;
        // Made before the spawn so that each early return below runs the destructor, which removes
        // the folder and stops a child already started.
        std::unique_ptr<ChatPeer> peer(new ChatPeer(folder));
        const std::string script = std::string(DRAVIK_TEST_PEERS_DIR) + "/chat_completions.py";
        const std::string port_file = folder + "/port";
        const char* argv[] = {"/usr/bin/python3", script.c_str(), "--port-file", port_file.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return nullptr;
        peer->m_pid = pid;
        for (auto deadline = std::chrono::steady_clock::now() + timeout;
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            int port = 0;
            std::ifstream in(port_file);
            // While the file is absent or empty the extraction fails and the loop tries again
            // after 10 ms.
            if (in >> port && port > 0) {
                peer->m_port = port;
                return peer;
            }
            if (int status = 0; ::waitpid(pid, &status, WNOHANG) == pid) {
                // The child has exited and this waitpid reaped it. Its pid may be reused, so the
                // destructor must not signal it.
                peer->m_pid = -1;
                return nullptr;
            }
        }
        return nullptr;
    }

    ~ChatPeer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            // Zero from waitpid means still running: up to 500 waits of 10 ms, about 5 seconds,
            // before SIGKILL. If the loop reaped the child, the next waitpid returns -1 and the
            // kill is skipped.
            for (int tries = 0; tries < 500 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(m_pid, &status, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The value for LLM_BASE_URL.
    std::string base_url() const { return origin() + "/v1"; }

    void reset() const { post({{"op", "reset"}}); }
    // An initializer list, not a JSON value or a vector: one reply in braces would not become a
    // one-element array.
    void queue(std::initializer_list<nlohmann::json> replies) const {
        queue_all({replies.begin(), replies.end()});
    }
    void queue_all(const std::vector<nlohmann::json>& replies) const {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& reply : replies) list.push_back(reply);
        post({{"op", "queue"}, {"replies", list}});
    }
    void defaults(const nlohmann::json& first, const nlohmann::json& follow_up) const {
        post({{"op", "defaults"}, {"first", first}, {"follow_up", follow_up}});
    }
    // Lets the replies held on the gate ("hold_until") go on.
    void open(const std::string& gate) const { post({{"op", "open"}, {"gate", gate}}); }
    nlohmann::json requests() const { return fetch("/control/requests", nullptr); }

private:
    explicit ChatPeer(std::string folder) : m_folder(std::move(folder)) {}

    void post(const nlohmann::json& op) const { fetch("/control", &op); }

    // libcurl's write callback. The data is not null-terminated, hence the explicit length, and
    // returning less than was offered would abort the transfer.
    static std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    // A null body makes a GET, otherwise a POST. A failed transfer gives JSON null and a reply
    // that is not JSON gives a discarded value; neither throws.
    nlohmann::json fetch(const std::string& path, const nlohmann::json* body) const {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        std::string reply;
        const std::string url = origin() + path;
        // Must live until the transfer ends, because CURLOPT_POSTFIELDS keeps the pointer and does
        // not copy the text.
        const std::string text = body ? body->dump() : std::string();
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        // Keeps libcurl from using signals for its time-outs, which do not mix with threads.
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
        if (body) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, text.c_str());
        if (curl_easy_perform(curl.get()) != CURLE_OK) return nullptr;
        return nlohmann::json::parse(reply, nullptr, false);
    }

    std::string m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace dravik::test
