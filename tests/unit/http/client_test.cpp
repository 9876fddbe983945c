/*
 * Drives the HTTP client against small in-process peers and checks both what reaches the peer and
 * what comes back: whole replies, streamed pieces, size caps, announced lengths and the error kind
 * of each failure. A test gives HttpPeer a handler that plays the server, aims a Request at the
 * peer's url and compares the outcome. The handler and the test body work at the same time, so
 * what they share is held under a mutex, in an atomic or behind a Gate. The cancellation test
 * comes last and has a child process to itself, since later transfers in the same process would
 * fail too.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/http_peer.h"

namespace dravik::http {
namespace {

using namespace std::chrono_literals;
using test::HttpPeer;

// Polls about once a millisecond until the condition holds or the limit passes. The call after the
// loop catches a condition that came true during the last sleep, and means the condition is tested
// at least once even with a limit of zero.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// A gate the test opens from one thread and the peer waits on in another.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void release() {
        {
            // The flag changes under the mutex, so a waiter cannot see it shut, be overtaken here,
            // and then sleep through the notification. The inner block drops the lock first, so a
            // woken thread does not run straight into it.
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Returns true once the gate is open, at once if it was opened earlier, because the predicate
    // is tested before sleeping. A false return means the limit ran out, which keeps a broken test
    // from hanging. Waiting does not shut the gate again.
    bool wait(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return open; });
    }
};

TEST(HttpClient, SendsMethodHeadersAndBodyAndKeepsTheConnection) {
    std::vector<HttpPeer::Received> seen;
    std::mutex seen_mutex;
    HttpPeer peer([&](const HttpPeer::Received& request, HttpPeer::Connection& out) {
        {
            // The handler fills the list while the test body is running, so the lock is taken here
            // and again below where the list is read.
            std::lock_guard lock(seen_mutex);
            seen.push_back(request);
        }
        if (request.path == "/missing")
            out.write(HttpPeer::reply(404, R"({"error":"no such model"})"));
        else
            out.write(HttpPeer::reply(200, "echo:" + request.body));
    });
    Client client;

    // No method is set here, yet the peer must see POST: that is the default of a Request. The GET
    // below has to be asked for.
    Request post;
    post.url = peer.url() + "/v1/chat";
    post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k-123"}};
    post.body = R"({"a":1})";
    auto reply = client.send(post);
    ASSERT_TRUE(reply.is_ok()) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"(echo:{"a":1})");

    Request get;
    get.url = peer.url() + "/missing";
    get.method = "GET";
    auto missing = client.send(get);
    ASSERT_TRUE(missing.is_ok()) << missing.error().message;
    EXPECT_EQ(missing->status, 404);  // an error status is a reply, with its body
    EXPECT_EQ(missing->body, R"({"error":"no such model"})");

    std::lock_guard lock(seen_mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/chat");
    // The name went out capitalised and is looked up in lower case, so this relies on the peer's
    // form of the headers, not on the spelling used by the sender.
    EXPECT_EQ(seen[0].headers["authorization"], "Bearer k-123");
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].headers.count("authorization"), 0u);  // headers belong to one request
    // Two requests to one peer over one connection: the second reused what the first left open.
    EXPECT_EQ(peer.connections(), 1);
}

TEST(HttpClient, StreamsPiecesAsTheyArrive) {
    Gate second_piece;
    std::atomic<int> released{0};
    HttpPeer peer([&](const HttpPeer::Received& request, HttpPeer::Connection& out) {
        const int status = request.path == "/fail" ? 500 : 200;
        out.write(HttpPeer::open_head(status) + "first;");
        // Only a wait ended by the gate is counted. A client that held the first piece back until
        // the body was complete would let this wait time out, and the count would stay below 2.
        if (second_piece.wait()) ++released;
        out.write("second");
        out.close();
    });
    for (const int wanted : {200, 500}) {
        {
            // Both rounds share one gate and the first leaves it open. Without shutting it before
            // the next request, the 500 round would pass the wait without proving anything.
            std::lock_guard lock(second_piece.mutex);
            second_piece.open = false;
        }
        Client client;
        Request request;
        request.url = peer.url() + (wanted == 200 ? "/ok" : "/fail");
        std::string body;
        std::vector<long> statuses;
        auto status = client.send_streaming(request, [&](long status, std::string_view chunk) {
            statuses.push_back(status);
            // Comparing the text gathered so far, not the single chunk, keeps the test right even
            // if "first;" arrives split in two.
            body.append(chunk);
            // The first piece is here before the peer sends the rest.
            if (body == "first;") second_piece.release();
            return true;
        });
        ASSERT_TRUE(status.is_ok()) << status.error().message;
        EXPECT_EQ(*status, wanted);
        EXPECT_EQ(body, "first;second");
        // The loop below would pass on an empty list, so at least one piece must have been
        // delivered first.
        ASSERT_FALSE(statuses.empty());
        for (long seen : statuses) EXPECT_EQ(seen, wanted);
    }
    EXPECT_EQ(released, 2);  // each time the peer waited for the first piece to be read
}

TEST(HttpClient, BoundsTheBodyAndLetsTheReaderStop) {
    HttpPeer peer([](const HttpPeer::Received& request, HttpPeer::Connection& out) {
        // This path sends 4 pieces of 4 bytes, 16 in all, and ends the body by closing. Other
        // paths get 10 bytes in a single reply.
        if (request.path == "/pieces") {
            out.write(HttpPeer::open_head(200));
            for (int i = 0; i < 4; ++i) out.write("abcd");
            out.close();
            return;
        }
        out.write(HttpPeer::reply(200, std::string(10, 'x')));
    });
    struct Case {
        std::string path;
        std::size_t cap;
        bool streamed_stop;
        // An empty error means the transfer must succeed.
        std::optional<ErrorKind> error;
    };
    // Each cap is tried at the exact size and one below it: 10 bytes pass a cap of 10 and fail 9,
    // 16 bytes pass 16 and fail 15. In the last row the size fits, so only the reader's stop can
    // end it.
    const Case cases[] = {
        {"/whole", 10, false, std::nullopt},
        {"/whole", 9, false, ErrorKind::TooLarge},
        {"/pieces", 16, false, std::nullopt},
        {"/pieces", 15, false, ErrorKind::TooLarge},  // the cap counts every piece together
        {"/pieces", 16, true, ErrorKind::Aborted},
    };
    for (const auto& c : cases) {
        Client client;
        Request request;
        request.url = peer.url() + c.path;
        request.max_body = c.cap;
        // Returning false from the reader stops the transfer, and the client reports that as
        // Aborted, not as a short success.
        auto status =
            client.send_streaming(request, [&](long, std::string_view) { return !c.streamed_stop; });
        const std::string name = c.path + " cap " + std::to_string(c.cap);
        if (!c.error) {
            EXPECT_TRUE(status.is_ok()) << name << ": " << status.error().message;
            continue;
        }
        ASSERT_TRUE(status.is_error()) << name;
        EXPECT_EQ(status.error().kind, *c.error) << name << ": " << status.error().message;
        EXPECT_FALSE(status.error().message.empty());
    }
}

TEST(HttpClient, TellsTheAnnouncedLengthBeforeTheBody) {
    HttpPeer peer([](const HttpPeer::Received& request, HttpPeer::Connection& out) {
        if (request.path == "/pieces") {  // no length: the body ends with the connection
            out.write(HttpPeer::open_head(200));
            out.write("abcd");
            out.close();
            return;
        }
        out.write(HttpPeer::reply(200, std::string(10, 'x')));
    });
    struct Case {
        std::string path;
        bool accept;
        // The lengths on_length should be given, in order; empty when the reply announces none.
        std::vector<std::uint64_t> told;
        std::size_t received;
    };
    // The last row would refuse a length, but none is announced, so on_length is not called and
    // all 4 bytes arrive.
    const Case cases[] = {
        {"/whole", true, {10}, 10},
        {"/whole", false, {10}, 0},  // refused at its length: none of the body is read
        {"/pieces", false, {}, 4},
    };
    for (const auto& c : cases) {
        Client client;
        Request request;
        request.url = peer.url() + c.path;
        std::vector<std::uint64_t> told;
        std::size_t received = 0;
        request.on_length = [&](std::uint64_t length) {
            // The length must be told before any of the body, otherwise a refusal could not spare
            // the reader the data.
            EXPECT_EQ(received, 0u) << c.path;
            told.push_back(length);
            return c.accept;
        };
        auto status = client.send_streaming(request, [&](long, std::string_view chunk) {
            received += chunk.size();
            return true;
        });
        EXPECT_EQ(told, c.told) << c.path;
        EXPECT_EQ(received, c.received) << c.path;
        // Failure is expected only where a length was told and refused: {10} with accept false
        // fails, while no length with accept false succeeds.
        EXPECT_EQ(status.is_ok(), c.accept || c.told.empty()) << c.path;
        if (status.is_error()) {
            EXPECT_EQ(status.error().kind, ErrorKind::Aborted) << c.path;
        }
    }
}

TEST(HttpClient, ReportsEachFailureByKind) {
    HttpPeer silent([](const HttpPeer::Received&, HttpPeer::Connection& out) { out.wait_for_stop(); });
    int closed_port = 0;
    {
        // This peer lives only to the end of the block. What remains is a port number that was
        // just in use and that nobody should be listening on any more.
        HttpPeer gone([](const HttpPeer::Received&, HttpPeer::Connection&) {});
        closed_port = gone.port();
    }
    struct Case {
        std::string name;
        Request request;
        ErrorKind kind;
    };
    const auto request = [](std::string url, std::vector<Header> headers = {}) {
        Request r;
        r.url = std::move(url);
        r.headers = std::move(headers);
        // Short, so that the silent peer's case ends quickly in a timeout.
        r.timeout = 200ms;
        return r;
    };
    // The line break inside the last row's header value would begin a second header. That row aims
    // at the silent peer, so a request that was really sent would end as Timeout; the kind Other
    // shows it was refused beforehand.
    const Case cases[] = {
        {"silent peer", request(silent.url()), ErrorKind::Timeout},
        {"nobody listening", request("http://127.0.0.1:" + std::to_string(closed_port)), ErrorKind::Connect},
        {"other scheme", request("file:///etc/passwd"), ErrorKind::InvalidUrl},
        {"no host", request("http://"), ErrorKind::InvalidUrl},
        {"header injection", request(silent.url(), {{"Authorization", "Bearer a\r\nX-Evil: 1"}}),
         ErrorKind::Other},
    };
    for (const auto& c : cases) {
        Client client;
        const auto started = std::chrono::steady_clock::now();
        auto reply = client.send(c.request);
        ASSERT_TRUE(reply.is_error()) << c.name;
        EXPECT_EQ(reply.error().kind, c.kind) << c.name << ": " << reply.error().message;
        EXPECT_FALSE(reply.error().message.empty()) << c.name;
        // A loose bound above the 200 ms timeout: slow machines pass, a client that ignores the
        // timeout does not.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
    }
}

TEST(HttpClientCancel, EndsTransfersInFlightAndLaterOnes) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking,
    // which matters in a program that runs threads. Inside the child each failed check exits with
    // its own code, 2 to 7, so the status tells which step went wrong.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // cancel_all() is for good, so it runs in a child process of its own.
    EXPECT_EXIT(
        {
            HttpPeer silent(
                [](const HttpPeer::Received&, HttpPeer::Connection& out) { out.wait_for_stop(); });
            auto waiting = std::async(std::launch::async, [&] {
                Client client;
                Request request;
                request.url = silent.url();
                // Far longer than the limits checked below, so a prompt end can only come from
                // cancel_all() and not from the timeout.
                request.timeout = 30s;
                auto reply = client.send(request);
                return reply.is_error() && reply.error().kind == ErrorKind::Cancelled;
            });
            if (!eventually([&] { return silent.requests() == 1; })) std::_Exit(2);
            const auto cancelled_at = std::chrono::steady_clock::now();
            cancel_all();
            if (waiting.wait_for(5s) != std::future_status::ready) std::_Exit(3);
            if (!waiting.get()) std::_Exit(4);
            if (std::chrono::steady_clock::now() - cancelled_at > 500ms) std::_Exit(5);
            Client later;
            Request request;
            request.url = silent.url();
            auto reply = later.send(request);
            if (!reply.is_error() || reply.error().kind != ErrorKind::Cancelled) std::_Exit(6);
            if (silent.requests() != 1) std::_Exit(7);  // the later one never left
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dravik::http
