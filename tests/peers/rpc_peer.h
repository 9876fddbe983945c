#pragma once
// Runs tests/peers/solana_rpc.py, the loopback Solana JSON-RPC endpoint, as a real child process
// for one test and stops it afterwards.
//
//   std::string error;
//   auto peer = dravik::test::RpcPeer::start(&error);
//   ASSERT_TRUE(peer) << error;
//   solana::RpcClient client(peer->url(), solana::Commitment::Finalized);
//   peer->control({{"op", "set_balance"}, {"pubkey", key}, {"lamports", 5}});
//   nlohmann::json sent = peer->transactions();   // what the endpoint received, verified
//
// start() waits (polling, with a time-out) until the endpoint has written its port; the
// destructor sends SIGTERM, waits for the process and falls back to SIGKILL. The child also
// gets SIGTERM if the test process dies first. Control ops are listed in solana_rpc.py.

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#ifndef DRAVIK_TEST_PEERS_DIR
#error "DRAVIK_TEST_PEERS_DIR must name tests/peers"
#endif

namespace dravik::test {

class RpcPeer {
public:
    static std::unique_ptr<RpcPeer> start(std::string* error = nullptr,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto set_error = [&](std::string text) {
            if (error) *error = std::move(text);
        };
        char pattern[] = "/tmp/dravik-rpc-peer-XXXXXX";
        if (!mkdtemp(pattern)) {
            set_error("mkdtemp failed");
            return nullptr;
        }
        std::unique_ptr<RpcPeer> peer(new RpcPeer(pattern));
        const std::string script = std::string(DRAVIK_TEST_PEERS_DIR) + "/solana_rpc.py";
        const std::string port_file = peer->m_dir + "/port";
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            set_error("fork failed");
            return nullptr;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            execl("/usr/bin/python3", "python3", script.c_str(), "--port", "0", "--port-file",
                  port_file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        peer->m_pid = pid;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                peer->m_pid = -1;
                set_error("the endpoint exited before it was ready");
                return nullptr;
            }
            std::ifstream in(port_file);
            int port = 0;
            if (in >> port && port > 0) {
                peer->m_port = port;
                return peer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        set_error("the endpoint did not report its port in time");
        return nullptr;
    }

    ~RpcPeer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    RpcPeer(const RpcPeer&) = delete;
    RpcPeer& operator=(const RpcPeer&) = delete;

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Sends one control op; returns the endpoint's reply ({"ok": true} on success).
    nlohmann::json control(const nlohmann::json& op) const { return request("/control", op.dump()); }

    nlohmann::json transactions() const { return request("/control/transactions", {}); }
    nlohmann::json calls() const { return request("/control/calls", {}); }
    nlohmann::json accounts() const { return request("/control/accounts", {}); }

    // The JSON-RPC methods received so far, in order.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& call : calls()) names.push_back(call.value("method", ""));
        return names;
    }

private:
    explicit RpcPeer(std::string dir) : m_dir(std::move(dir)) {}

    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    // A POST when a body is given, else a GET; a failed request gives a JSON null.
    nlohmann::json request(const std::string& path, const std::string& body) const {
        CURL* curl = curl_easy_init();
        if (!curl) return nullptr;
        std::string reply;
        const std::string target = url() + path;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        if (!body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        const CURLcode code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK) return nullptr;
        return nlohmann::json::parse(reply, nullptr, false);
    }

    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace dravik::test
