#pragma once
// A small loopback HTTP/1.1 server for one test, in a thread of the test process. Each request
// goes to the handler with a connection it answers on, as it likes: whole, in pieces, slowly, or
// not at all (wait_for_stop() holds the connection open until the server stops).
//
//   test::HttpPeer peer([](const test::HttpPeer::Received& request, test::HttpPeer::Connection& out) {
//       out.write(test::HttpPeer::reply(200, "hello"));
//   });
//   client.send({.url = peer.url() + "/path"});
//
// Connections are served one at a time and kept open for further requests until the client
// closes them or the handler calls close(). The destructor ends the handler's waits, closes every
// socket and joins the thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravik::test {

class HttpPeer {
public:
    struct Received {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    class Connection {
    public:
        bool write(std::string_view bytes) {
            while (!bytes.empty()) {
                const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            }
            return true;
        }
        void close() { m_closed = true; }
        // Blocks until the server stops: a peer that never answers.
        void wait_for_stop() { m_peer->wait_for_stop(); }

    private:
        friend class HttpPeer;
        Connection(HttpPeer* peer, int fd) : m_peer(peer), m_fd(fd) {}
        HttpPeer* m_peer;
        int m_fd;
        bool m_closed = false;
    };

    using Handler = std::function<void(const Received&, Connection&)>;

    explicit HttpPeer(Handler handler) : m_handler(std::move(handler)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~HttpPeer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            if (m_client >= 0) ::shutdown(m_client, SHUT_RDWR);
        }
        m_stopped.notify_all();
        if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }

    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int requests() const { return m_requests; }
    int connections() const { return m_connections; }

    // A whole reply with a length, so the connection can serve the next request.
    static std::string reply(int status, std::string_view body,
                             std::string_view content_type = "application/json") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(content_type) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    }
    // The head of a reply whose body is sent in pieces, ended by closing the connection.
    static std::string open_head(int status) {
        return "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
    }

private:
    void wait_for_stop() {
        std::unique_lock lock(m_mutex);
        m_stopped.wait(lock, [&] { return m_stopping; });
    }

    void serve() {
        while (true) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    ::close(fd);
                    return;
                }
                m_client = fd;
            }
            ++m_connections;
            serve_connection(fd);
            {
                std::lock_guard lock(m_mutex);
                m_client = -1;
            }
            ::close(fd);
        }
    }

    void serve_connection(int fd) {
        std::string buffer;
        while (true) {
            std::size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
                if (!read_more(fd, buffer)) return;
            Received request;
            const std::string head = buffer.substr(0, head_end);
            buffer.erase(0, head_end + 4);
            std::size_t line_end = head.find("\r\n");
            const std::string first = head.substr(0, line_end);
            const std::size_t space = first.find(' ');
            request.method = first.substr(0, space);
            request.path = first.substr(space + 1, first.rfind(' ') - space - 1);
            while (line_end != std::string::npos) {
                const std::size_t start = line_end + 2;
                line_end = head.find("\r\n", start);
                const std::string line =
                    head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::size_t value_start = colon + 1;
                while (value_start < line.size() && line[value_start] == ' ') ++value_start;
                request.headers[name] = line.substr(value_start);
            }
            std::size_t length = 0;
            if (auto it = request.headers.find("content-length"); it != request.headers.end())
                length = std::stoul(it->second);
            while (buffer.size() < length)
                if (!read_more(fd, buffer)) return;
            request.body = buffer.substr(0, length);
            buffer.erase(0, length);
            ++m_requests;
            Connection connection(this, fd);
            m_handler(request, connection);
            if (connection.m_closed) return;
        }
    }

    static bool read_more(int fd, std::string& buffer) {
        char chunk[64 * 1024];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;  // guards m_stopping and m_client
    std::condition_variable m_stopped;
    bool m_stopping = false;
    int m_client = -1;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_connections{0};
};

}  // namespace dravik::test
