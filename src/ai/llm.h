#pragma once
// The chat-completion back end: its settings chosen from the environment, and the one
// implementation over the OpenAI-compatible protocol, plain and streamed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/protocol.h"
#include "runtime/channel.h"
#include "util/result.h"

namespace dravik::http {
class Client;
}
namespace dravik::runtime {
class Runtime;
}

namespace dravik::ai {

enum class LlmProviderKind { OpenAi, Anthropic, XAi, Ollama, Custom };

struct LlmProvider {
    LlmProviderKind kind = LlmProviderKind::Ollama;
    std::string custom_base_url;  // Custom only
};

struct LlmConfig {
    std::string api_key;  // empty: requests carry no Authorization header
    std::string model;
    LlmProvider provider;
    std::uint64_t timeout_secs = 60;
    float temperature = 0.7f;
    std::uint32_t max_tokens = 4096;

    // The model from LLM_MODEL, else OLLAMA_MODEL, else "qwen3.5:cloud"; prints the choice.
    static LlmConfig default_config();
};

// The chunks of one streamed answer; dropping the receiver tells the reader nobody listens.
class ChunkReceiver {
public:
    using Channel = runtime::BoundedChannel<StreamChunk>;
    explicit ChunkReceiver(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
    ChunkReceiver(ChunkReceiver&&) noexcept = default;
    ChunkReceiver& operator=(ChunkReceiver&&) noexcept = default;
    ~ChunkReceiver() {
        if (m_channel) m_channel->close();
    }
    // The next chunk; none once the channel is closed and drained.
    std::optional<StreamChunk> receive() { return m_channel->receive(); }
    // Ends the reading from any thread: a receive() waiting returns at once.
    std::function<void()> stopper() const {
        return [channel = m_channel] { channel->close(); };
    }

private:
    std::shared_ptr<Channel> m_channel;
};

// Both operations block the calling thread until the reply (or, streamed, its status) is there;
// the chat commands call them from their own exchange threads, never from the task pool.
class LlmBackend {
public:
    virtual ~LlmBackend() = default;
    virtual Result<ChunkReceiver, std::string> chat_stream(
        std::vector<ChatMessage> messages, std::optional<std::vector<ToolDefinition>> tools) = 0;
    virtual Result<ChatMessage, std::string> chat_single(
        std::vector<ChatMessage> messages, std::optional<std::vector<ToolDefinition>> tools) = 0;
};

class OpenAiBackend : public LlmBackend {
public:
    static constexpr std::size_t kStreamCapacity = 128;

    // The stream readers run on the runtime's pool for waiting work, so that its shutdown waits
    // for them.
    OpenAiBackend(LlmConfig config, runtime::Runtime& runtime);
    ~OpenAiBackend() override;

    // Computed at each call, so OLLAMA_HOST is read per request.
    std::string base_url() const;
    const LlmConfig& config() const { return m_config; }

    Result<ChunkReceiver, std::string> chat_stream(std::vector<ChatMessage> messages,
                                                   std::optional<std::vector<ToolDefinition>> tools) override;
    Result<ChatMessage, std::string> chat_single(std::vector<ChatMessage> messages,
                                                 std::optional<std::vector<ToolDefinition>> tools) override;

private:
    struct Prepared;
    Result<Prepared, std::string> prepare(const std::vector<ChatMessage>& messages,
                                          const std::optional<std::vector<ToolDefinition>>& tools,
                                          bool stream) const;

    LlmConfig m_config;
    runtime::Runtime& m_runtime;
    std::shared_ptr<http::Client> m_client;  // shared with the stream readers it starts
};

// The settings the environment chooses: OPENAI_API_KEY, ANTHROPIC_API_KEY, XAI_API_KEY (the
// first set one), LLM_MODEL over every model choice, LLM_BASE_URL over every provider.
LlmConfig default_llm_config();

// The error text with the endpoint it names (" for url (…)") masked, as the back end now writes
// it: for texts stored before it did.
std::string mask_endpoint_in_error(std::string_view error);

}  // namespace dravik::ai
