#pragma once
// The one HTTP client (libcurl underneath). One Client is meant for one job and keeps its
// connection between requests; calls on one client are serialised. Every transfer is bounded in
// time and in body size, and cancel_all() ends them all when the application quits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace dravik::http {

inline constexpr std::size_t kDefaultBodyCap = 8 * 1024 * 1024;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string url;
    std::string method = "POST";  // "POST" or "GET"
    std::vector<Header> headers;
    std::string body;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // whole transfer; at least 1 ms
    std::size_t max_body = kDefaultBodyCap;                       // response body cap (sum of all chunks)
    // Called once with the body's length where the reply's head announces it (and it is within
    // max_body: a longer one ends the transfer with ErrorKind::TooLarge at once), before any of
    // the body arrives; false ends the transfer with ErrorKind::Aborted.
    std::function<bool(std::uint64_t length)> on_length;
};

enum class ErrorKind { InvalidUrl, Connect, Timeout, TooLarge, Cancelled, Aborted, Other };

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;  // the transport's text
};

struct Response {
    long status = 0;
    std::string body;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The whole body.
    Result<Response, Error> send(const Request& request);

    // Streamed body: on_chunk(status, chunk) for every piece as it arrives (the status is known
    // before the first chunk; error statuses stream their body too); returning false ends the
    // transfer with ErrorKind::Aborted. Yields the status at the end.
    Result<long, Error> send_streaming(
        const Request& request, const std::function<bool(long status, std::string_view chunk)>& on_chunk);

private:
    struct Handle;
    // The easy and multi handles, made at the first request and kept with their connection.
    Status<Error> ensure_handle();

    std::mutex m_handle_mutex;  // serialises calls; guards m_handle
    std::unique_ptr<Handle> m_handle;
};

// Process-wide, used when the application quits: every transfer in flight and every later one
// ends at once with ErrorKind::Cancelled.
void cancel_all();

// Whether cancel_all() has been called.
bool cancelled();

}  // namespace dravik::http
