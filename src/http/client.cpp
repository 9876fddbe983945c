/*
 * Runs HTTP transfers over libcurl, one at a time per client, and lets another thread end them.
 * send() collects the chunks that send_streaming() hands on; send_streaming() checks the request,
 * prepares the easy handle and lets run_transfer() drive it while on_data() counts the body and
 * records why it stopped. That record is read before curl's own code to choose the error. The
 * clients share one registry of multi handles and a cancel flag, which cancel_all() sets before it
 * wakes the waiting loops.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace dravik::http {

namespace {

// Runs before the first handle is made. call_once makes clients starting on different threads wait
// for the one global initialisation, which is not thread-safe in every libcurl build.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Every live client's multi handle, so that cancel_all() can wake a transfer that waits on a
// silent peer instead of letting it sit out its time-out.
struct Registry {
    std::mutex mutex;  // guards handles
    std::set<CURLM*> handles;
    // Atomic, because the transfer loops read it without taking the mutex. Nothing here sets it
    // back to false, so later requests fail too.
    std::atomic<bool> cancelled{false};
};

Registry& registry() {
    static auto* instance = new Registry;  // outlives every client, even at exit
    return *instance;
}

// How long one wait for socket activity may last before the loop looks at the clock again;
// wake-ups cut it short, so this bounds nothing the user sees.
constexpr int kPollMs = 1000;

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// What on_data() needs for one request, and what it reports back. It borrows the caller's
// callbacks and lives on send_streaming()'s stack, so it is valid for that one transfer. received
// never exceeds max_body.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t max_body = 0;
    std::size_t received = 0;
    const std::function<bool(long, std::string_view)>* on_chunk = nullptr;
    const std::function<bool(std::uint64_t)>* on_length = nullptr;
    bool length_told = false;
    bool too_large = false;
    bool aborted = false;
};

// Curl's write callback. Returning fewer bytes than it was given makes curl fail the transfer, so
// each refusal first sets a flag that tells send_streaming() the real reason.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer->length_told) {
        transfer->length_told = true;
        // Stays negative when the reply announces no length; then the running count below is the
        // only limit.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced >= 0) {
            // A body announced beyond the cap is refused before any of it is read.
            if (static_cast<std::uint64_t>(announced) > transfer->max_body) {
                transfer->too_large = true;
                return 0;
            }
            if (*transfer->on_length && !(*transfer->on_length)(static_cast<std::uint64_t>(announced))) {
                transfer->aborted = true;
                return 0;
            }
        }
    }
    // Compared by subtraction, which cannot wrap because received stays within max_body, whereas
    // adding length to received could. With a cap of 100 and 90 received, a chunk of 10 passes and
    // one of 11 is refused whole, before the reader sees it.
    if (length > transfer->max_body - transfer->received) {
        transfer->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    transfer->received += length;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!(*transfer->on_chunk)(status, std::string_view(data, length))) {
        transfer->aborted = true;
        return 0;
    }
    return length;
}

// Groups curl's codes by what a caller can act on. Failures outside these groups, TLS errors among
// them, become Other and are told apart by their message.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ErrorKind::InvalidUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        default:
            return ErrorKind::Other;
    }
}

Error cancelled_error() {
    return {ErrorKind::Cancelled, "the transfer was cancelled"};
}

}  // namespace

struct Client::Handle {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;

    ~Handle() {
        if (multi) {
            // Unregistered before the cleanup below: cancel_all() holds this mutex while it wakes
            // handles, so it can never reach a multi handle that has been freed.
            std::lock_guard lock(registry().mutex);
            registry().handles.erase(multi);
        }
        if (multi) curl_multi_cleanup(multi);
        if (curl) curl_easy_cleanup(curl);
    }
};

// Defined here and not in the header because unique_ptr needs the complete Handle type to destroy
// it.
Client::Client() = default;
Client::~Client() = default;

namespace {

Status<Error> check_request(const Request& request) {
    // The match is exact, so "get" is refused. set_options() relies on this check, as it treats
    // whatever is not POST as GET.
    if (request.method != "POST" && request.method != "GET")
        return fail(Error{ErrorKind::Other, "unsupported method " + request.method});
    for (const auto& header : request.headers) {
        // A line break would let a value (a key from a setting, say) add headers of its own.
        if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
            header.name.find(':') != std::string::npos)
            return fail(Error{ErrorKind::Other, "invalid header `" + header.name + "`"});
    }
    return ok();
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Result<HeaderList, Error> header_list(const Request& request) {
    HeaderList headers(nullptr, curl_slist_free_all);
    // Adds one line to the list; on failure the list built so far stays owned and is freed with
    // headers.
    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return false;
        // curl_slist_append returns the head of the same list, so ownership is let go first;
        // reset() alone would free the very list it is about to hold.
        headers.release();
        headers.reset(grown);
        return true;
    };
    // Curl reads "Name:" as an order to drop that header, and "Name;" as one to send it with an
    // empty value.
    for (const auto& header : request.headers)
        if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
            return fail(Error{ErrorKind::Other, "out of memory"});
    // No one-second wait for a "100 Continue" before large bodies.
    append("Expect:");
    return headers;
}

// Curl keeps pointers to the header list, the body, the transfer and the error buffer without
// copying them, so all four must outlive the transfer.
void set_options(CURL* curl, const Request& request, curl_slist* headers, Transfer& transfer,
                 char* error_text) {
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Other schemes curl may support, such as file, fail with CURLE_UNSUPPORTED_PROTOCOL, which
    // kind_of() reports as InvalidUrl.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        // The explicit size lets the body hold zero bytes; without it curl would measure the body
        // with strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // At least 1 ms: curl reads 0 as "no time-out".
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout.count())));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
}

struct Finished {
    CURLcode code = CURLE_OK;
    bool cancelled = false;
};

// Drives the transfer to its end, or until cancel_all().
Finished run_transfer(CURLM* multi, CURL* curl, char* error_text) {
    Finished finished;
    for (;;) {
        // Checked on each round before any work. A transfer that completes in the same round as a
        // cancel still returns its result, since done is tested before the loop comes back here.
        if (registry().cancelled) {
            finished.cancelled = true;
            return finished;
        }
        int running = 0;
        if (CURLMcode status = curl_multi_perform(multi, &running); status != CURLM_OK) {
            finished.code = CURLE_FAILED_INIT;
            std::snprintf(error_text, CURL_ERROR_SIZE, "%s", curl_multi_strerror(status));
            return finished;
        }
        int queued = 0;
        bool done = false;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                finished.code = message->data.result;
                done = true;
            }
        }
        if (done) return finished;
        // Ends early on socket activity, on curl's own timers and on cancel_all()'s wake-up.
        if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            finished.code = CURLE_FAILED_INIT;
            return finished;
        }
    }
}

}  // namespace

Status<Error> Client::ensure_handle() {
    ensure_curl();
    if (m_handle) return ok();
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    handle->multi = curl_multi_init();
    if (!handle->curl || !handle->multi) return fail(Error{ErrorKind::Other, "cannot start an HTTP client"});
    // Locked only after the failure return above: there the half-made handle is destroyed, and
    // ~Handle takes this same mutex, so holding it earlier would deadlock.
    std::lock_guard registry_lock(registry().mutex);
    registry().handles.insert(handle->multi);
    m_handle = std::move(handle);
    return ok();
}

Result<long, Error> Client::send_streaming(const Request& request,
                                           const std::function<bool(long, std::string_view)>& on_chunk) {
    std::lock_guard lock(m_handle_mutex);
    if (registry().cancelled) return fail(cancelled_error());
    DRAVIK_TRY(check_request(request));
    DRAVIK_TRY(ensure_handle());
    CURL* curl = m_handle->curl;
    // Options from the last request go; the connection stays in the multi handle's cache.
    curl_easy_reset(curl);
    const auto headers = DRAVIK_TRY(header_list(request));

    Transfer transfer;
    transfer.curl = curl;
    transfer.max_body = request.max_body;
    transfer.on_chunk = &on_chunk;
    transfer.on_length = &request.on_length;
    char error_text[CURL_ERROR_SIZE] = {0};
    set_options(curl, request, headers.get(), transfer, error_text);
    curl_multi_add_handle(m_handle->multi, curl);
    const Finished finished = run_transfer(m_handle->multi, curl, error_text);
    curl_multi_remove_handle(m_handle->multi, curl);
    // The buffer is on this stack frame while the easy handle lives on, so curl must not keep its
    // address.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    if (finished.cancelled) {
        // A half-read reply on this connection cannot be reused.
        m_handle.reset();
        return fail(cancelled_error());
    }
    // Both flags come before the curl code, because a refusal by on_data() reaches curl as a plain
    // write error, which kind_of() would turn into Other.
    if (transfer.too_large)
        return fail(
            Error{ErrorKind::TooLarge, "response body over " + std::to_string(request.max_body) + " bytes"});
    if (transfer.aborted) return fail(Error{ErrorKind::Aborted, "the transfer was ended by its reader"});
    if (finished.code != CURLE_OK)
        return fail(
            Error{kind_of(finished.code), error_text[0] ? error_text : curl_easy_strerror(finished.code)});
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Error statuses such as 404 count as success here and keep their body. If the transfer fails, the
// part already collected is dropped with response.
Result<Response, Error> Client::send(const Request& request) {
    Response response;
    response.status = DRAVIK_TRY(send_streaming(request, [&](long, std::string_view chunk) {
        response.body.append(chunk);
        return true;
    }));
    return response;
}

void cancel_all() {
    Registry& state = registry();
    // Set before the wake-ups, or a woken loop would find it false and go back to waiting. A
    // wake-up sent between two polls is not lost: it makes the next poll return at once.
    state.cancelled = true;
    std::lock_guard lock(state.mutex);
    for (CURLM* multi : state.handles) curl_multi_wakeup(multi);
}

bool cancelled() {
    return registry().cancelled;
}

}  // namespace dravik::http
