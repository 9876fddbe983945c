/*
 * Turns a chat history into one HTTP POST to an OpenAI-compatible endpoint and reads the answer
 * either whole or chunk by chunk. Both exchanges begin in prepare(), which refuses an unusable URL
 * before anything is sent. The plain one collects the body on the calling thread and gives it to
 * parse_single_reply(). The streamed one runs a StreamReading on the runtime's waiting pool, tied
 * to the caller by a promise for the reply's beginning and a bounded channel for its chunks. Error
 * texts that name the endpoint pass it through mask_url() first.
 */
#include "ai/llm.h"

#include <cstdlib>
#include <future>

#include "ai/event_stream.h"
#include "http/client.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/masking.h"
#include "util/utf8.h"

namespace dravik::ai {
namespace {

constexpr std::string_view kBodyError = "request or response body error";
constexpr std::string_view kLlmErrorPrefix = "LLM error: ";
constexpr std::string_view kQuitting = "the application is quitting";
// Written by for_url() and searched for by mask_endpoint_in_error(): with another text here,
// errors already stored would no longer be found and masked.
constexpr std::string_view kForUrl = " for url (";

// Unset and not valid UTF-8 both count as absent. A variable set to an empty text is present, so
// it wins over the fallbacks of the callers.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The endpoint named masked: its user info, path and query may hold a key, and the text is shown,
// stored in the session and sent back to the chat service in the history.
std::string for_url(const std::string& url) {
    return std::string(kForUrl) + mask_url(url) + ")";
}

std::string sending_error(const std::string& url) {
    return "error sending request" + for_url(url);
}

// What the URL check of the client would say; none for a usable URL.
std::optional<std::string> url_problem(const std::string& url) {
    // Position 0 means an empty scheme, as in "://host".
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return std::string("builder error");
    // A scheme is a letter, then letters, digits, "+", "-" or ".". The casts matter because
    // std::isalpha and std::isdigit are undefined for a negative char.
    for (std::size_t i = 0; i < scheme_end; ++i) {
        const char c = url[i];
        const bool ok =
            std::isalpha(static_cast<unsigned char>(c)) ||
            (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::string("builder error");
    }
    const std::size_t host_start = scheme_end + 3;
    const std::size_t host_end = url.find_first_of("/?#", host_start);
    std::string authority =
        url.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // A leading ":" is a port without a host.
    if (authority.empty() || authority.front() == ':') return "builder error" + for_url(url);
    return std::nullopt;
}

// The text of a transfer that failed; `status_known` when the reply had begun.
std::string transfer_error_text(const http::Error& error, const std::string& url, bool status_known) {
    if (error.kind == http::ErrorKind::InvalidUrl) return "builder error";
    // Once the reply has begun, or has outgrown the cap, the failure lies in the body and the text
    // names no endpoint. Only a request that got no reply is reported with its masked URL.
    if (status_known || error.kind == http::ErrorKind::TooLarge) return std::string(kBodyError);
    return sending_error(url);
}

// The server may send any bytes, so the body goes through repair_utf8() before it joins the
// message.
std::string llm_error(std::string_view body) {
    return std::string(kLlmErrorPrefix) + repair_utf8(body);
}

}  // namespace

// Rewrites just the part between the first marker and the last ")". Searching for the parenthesis
// from the back keeps one that stands inside the URL within the masked part. A text without the
// marker comes back unchanged.
std::string mask_endpoint_in_error(std::string_view error) {
    const auto start = error.find(kForUrl);
    if (start == std::string_view::npos) return std::string(error);
    const std::size_t url = start + kForUrl.size();
    // A text cut before the closing parenthesis masks all that follows.
    auto end = error.rfind(')');
    // A ")" before the URL's start belongs to earlier text; using it would make the unsigned `end
    // - url` wrap around.
    if (end == std::string_view::npos || end < url) end = error.size();
    return std::string(error.substr(0, url)) + mask_url(error.substr(url, end - url)) +
           std::string(error.substr(end));
}

LlmConfig LlmConfig::default_config() {
    LlmConfig config;
    if (auto model = env_text("LLM_MODEL"))
        config.model = *model;
    else if (auto ollama = env_text("OLLAMA_MODEL"))
        config.model = *ollama;
    else
        config.model = "qwen3.5:cloud";
    console::out_line("[LlmConfig] Using model: " + config.model);
    return config;
}

// Each later source overrides the earlier ones: the defaults, the first row whose key is set,
// LLM_MODEL, then LLM_BASE_URL. With OPENAI_API_KEY and LLM_MODEL=m set, the provider is OpenAi
// and the model is m, whatever OPENAI_MODEL says. With none of the keys or LLM_BASE_URL set, the
// provider stays Ollama and the key empty.
LlmConfig default_llm_config() {
    LlmConfig config = LlmConfig::default_config();
    struct KeyRow {
        const char* key;
        LlmProviderKind kind;
        const char* model_variable;
        const char* default_model;
    };
    // The order of the rows is their precedence, as the loop stops at the first key it finds.
    static constexpr KeyRow kRows[] = {
        {"OPENAI_API_KEY", LlmProviderKind::OpenAi, "OPENAI_MODEL", "gpt-4o"},
        {"ANTHROPIC_API_KEY", LlmProviderKind::Anthropic, "ANTHROPIC_MODEL", "claude-3-5-sonnet"},
        {"XAI_API_KEY", LlmProviderKind::XAi, "XAI_MODEL", "grok-2"},
    };
    for (const auto& row : kRows) {
        auto key = env_text(row.key);
        if (!key) continue;
        config.provider = {row.kind, {}};
        config.api_key = *key;
        config.model = env_text(row.model_variable).value_or(row.default_model);
        break;
    }
    if (auto model = env_text("LLM_MODEL")) config.model = *model;
    // Replaces the provider alone; the key and model chosen above stay.
    if (auto base = env_text("LLM_BASE_URL")) config.provider = {LlmProviderKind::Custom, *base};
    return config;
}

struct OpenAiBackend::Prepared {
    http::Request request;
};

OpenAiBackend::OpenAiBackend(LlmConfig config, runtime::Runtime& runtime)
    : m_config(std::move(config)), m_runtime(runtime), m_client(std::make_shared<http::Client>()) {}

OpenAiBackend::~OpenAiBackend() = default;

std::string OpenAiBackend::base_url() const {
    switch (m_config.provider.kind) {
        case LlmProviderKind::OpenAi:
            return "https://api.openai.com/v1";
        case LlmProviderKind::Anthropic:
            return "https://api.anthropic.com/v1";
        case LlmProviderKind::XAi:
            return "https://api.x.ai/v1";
        case LlmProviderKind::Ollama:
            // OLLAMA_HOST must carry its scheme: "localhost:11434" alone has no "://" and ends as
            // "builder error" in prepare().
            return env_text("OLLAMA_HOST").value_or("http://localhost:11434") + "/v1";
        case LlmProviderKind::Custom:
            // Used as given, with no "/v1" added; prepare() appends just "/chat/completions".
            return m_config.provider.custom_base_url;
    }
    // Reached just for a value outside the enum. The resulting URL has no scheme, so prepare()
    // refuses it.
    return {};
}

Result<OpenAiBackend::Prepared, std::string> OpenAiBackend::prepare(
    const std::vector<ChatMessage>& messages, const std::optional<std::vector<ToolDefinition>>& tools,
    bool stream) const {
    Prepared prepared;
    auto& request = prepared.request;
    request.url = base_url() + "/chat/completions";
    if (auto problem = url_problem(request.url)) return fail(std::move(*problem));
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json"});
    if (!m_config.api_key.empty()) request.headers.push_back({"Authorization", "Bearer " + m_config.api_key});
    request.body = build_request_body({m_config.model, m_config.temperature, m_config.max_tokens}, messages,
                                      tools, stream);
    const auto seconds = std::chrono::seconds(std::max<std::uint64_t>(m_config.timeout_secs, 0));
    // Never below one millisecond: 60 seconds become 60000 ms, and 0 becomes 1 ms rather than a
    // timeout of zero.
    request.timeout = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(seconds));
    request.max_body = http::kDefaultBodyCap;
    return prepared;
}

Result<ChatMessage, std::string> OpenAiBackend::chat_single(
    std::vector<ChatMessage> messages, std::optional<std::vector<ToolDefinition>> tools) {
    const auto prepared = DRAVIK_TRY(prepare(messages, tools, false));
    const auto& request = prepared.request;
    bool status_known = false;
    long status = 0;
    std::string body;
    // The body is collected whatever the status is, because a refusal's body becomes the error
    // text.
    auto sent = m_client->send_streaming(request, [&](long reply_status, std::string_view chunk) {
        status_known = true;
        status = reply_status;
        body.append(chunk);
        return true;
    });
    // Also covers a reply for which the callback never ran.
    if (sent.is_ok()) {
        status = sent.value();
        status_known = true;
    }
    // The status is judged before the transfer's own error: a 500 whose body broke off gives "LLM
    // error: " with nothing after it, not a body error.
    if (status_known && !is_success(status)) {
        // An error body that could not be read whole reads as empty.
        return fail(llm_error(sent.is_ok() ? std::string_view(body) : std::string_view()));
    }
    if (sent.is_error()) return fail(transfer_error_text(sent.error(), request.url, status_known));
    return parse_single_reply(body);
}

namespace {

// One streamed reply read into the channel, by phases: until the reply has begun, the caller
// waits for `started` (and a failure before the stream reaches it there); then every event becomes
// a chunk; a last chunk (the end, or the stream's error) closes the channel.
class StreamReading {
public:
    using Started = std::promise<Result<Ok, std::string>>;

    StreamReading(std::shared_ptr<ChunkReceiver::Channel> channel, std::shared_ptr<Started> started)
        : m_channel(std::move(channel)), m_started(std::move(started)) {}

    // The client's callback for every piece of the body.
    bool on_bytes(long status, std::string_view bytes) {
        m_status_known = true;
        m_status = status;
        if (!is_success(status)) {
            m_error_body.append(bytes);
            return true;
        }
        // Must come before the first feed: the caller gets its receiver only after this, and a
        // reader waiting on a full channel would have nobody to drain it. Later pieces call it
        // without effect.
        begin(ok());
        return m_reader.feed(bytes, [&](StreamChunk&& chunk) { forward(std::move(chunk)); }) ==
               EventStreamReader::State::Reading;
    }

    void finish(const Result<long, http::Error>& sent, const std::string& url) {
        if (sent.is_ok()) {
            m_status = sent.value();
            m_status_known = true;
        }
        // Still true here when no piece of a successful body arrived, so the caller is waiting on
        // the promise and must be released on every path below.
        if (!m_began) {
            if (m_status_known && !is_success(m_status)) {
                begin(fail(llm_error(sent.is_ok() ? std::string_view(m_error_body) : std::string_view())));
                return;
            }
            if (sent.is_error()) {
                begin(fail(transfer_error_text(sent.error(), url, m_status_known)));
                return;
            }
            // A successful reply without a body is a stream that holds just its last chunk.
            begin(ok());
        }
        // Sent before the close, so that a listening consumer meets `done` before receive() runs
        // dry.
        forward(last_chunk(sent, url));
        m_channel->close();
    }

private:
    void begin(Result<Ok, std::string> outcome) {
        // A promise takes one value; a second set_value() would throw.
        if (m_began) return;
        m_began = true;
        m_started->set_value(std::move(outcome));
    }
    // A receiver that has gone loses the chunk; reading goes on to the end.
    void forward(StreamChunk&& chunk) { (void)m_channel->send(std::move(chunk)); }

    StreamChunk last_chunk(const Result<long, http::Error>& sent, const std::string& url) const {
        // The reader's state outranks the transfer's result: once "[DONE]" was read, an error the
        // transfer then reports still ends in the plain final chunk.
        const auto state = m_reader.state();
        if (state == EventStreamReader::State::Reading && sent.is_error())
            return {"\n[stream error: " + transfer_error_text(sent.error(), url, true) + "]", std::nullopt,
                    true};
        if (state == EventStreamReader::State::TooLarge)
            return {"\n[stream error: " + std::string(kBodyError) + "]", std::nullopt, true};
        return EventStreamReader::final_chunk();
    }

    std::shared_ptr<ChunkReceiver::Channel> m_channel;
    std::shared_ptr<Started> m_started;
    EventStreamReader m_reader;
    bool m_began = false;
    bool m_status_known = false;
    long m_status = 0;
    // Filled for a non-success status only; such bytes never reach the event reader.
    std::string m_error_body;
};

}  // namespace

Result<ChunkReceiver, std::string> OpenAiBackend::chat_stream(
    std::vector<ChatMessage> messages, std::optional<std::vector<ToolDefinition>> tools) {
    auto prepared = DRAVIK_TRY(prepare(messages, tools, true));
    auto channel = std::make_shared<ChunkReceiver::Channel>(kStreamCapacity);
    auto started = std::make_shared<StreamReading::Started>();
    // Taken before the promise is moved into the job, after which `started` is empty here.
    auto started_future = started->get_future();
    // The reader waits on the network and on a full channel, so it runs on the pool for waiting
    // work, never the task pool, which must stay free for the pages' other commands. It holds the
    // only promise: a reader dropped unrun (the runtime stopping) breaks it.
    auto read = [client = m_client, request = std::move(prepared.request), channel,
                 started = std::move(started)]() {
        StreamReading reading(channel, started);
        auto sent = client->send_streaming(
            request, [&](long status, std::string_view bytes) { return reading.on_bytes(status, bytes); });
        reading.finish(sent, request.url);
    };
    if (!m_runtime.spawn_waiting(std::move(read))) return fail(std::string(kQuitting));
    std::optional<Result<Ok, std::string>> began;
    try {
        // Blocks until begin() has run in the job, or throws when the promise was destroyed
        // without a value.
        began = started_future.get();
    } catch (const std::future_error&) {
        return fail(std::string(kQuitting));
    }
    // A failure from before the stream began returns here as the call's own error; later ones
    // arrive as text in the last chunk.
    DRAVIK_TRY(std::move(*began));
    return ChunkReceiver(std::move(channel));
}

}  // namespace dravik::ai
