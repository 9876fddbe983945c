#include <gtest/gtest.h>

#include "ai/llm.h"
#include "chat_support.h"
#include "runtime/runtime.h"

namespace dravik::ai {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

// Where the stream readers run, as in the application.
runtime::Runtime& runtime() {
    static runtime::Runtime instance;
    return instance;
}

const char* const kVariables[] = {"OPENAI_API_KEY",  "ANTHROPIC_API_KEY", "XAI_API_KEY", "OPENAI_MODEL",
                                  "ANTHROPIC_MODEL", "XAI_MODEL",         "LLM_MODEL",   "OLLAMA_MODEL",
                                  "OLLAMA_HOST",     "LLM_BASE_URL"};

TEST(LlmConfig, EnvironmentChoosesProviderKeyAndModel) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string base_url, key, model;
    };
    const Case cases[] = {
        {{}, "http://localhost:11434/v1", "", "qwen3.5:cloud"},
        {{{"OPENAI_API_KEY", ""}}, "https://api.openai.com/v1", "", "gpt-4o"},
        {{{"OPENAI_API_KEY", "o"}, {"ANTHROPIC_API_KEY", "a"}, {"ANTHROPIC_MODEL", "am"}},
         "https://api.openai.com/v1",
         "o",
         "gpt-4o"},
        {{{"ANTHROPIC_API_KEY", "a"}, {"LLM_MODEL", "lm"}}, "https://api.anthropic.com/v1", "a", "lm"},
        {{{"XAI_API_KEY", "x"}, {"LLM_BASE_URL", "http://h/v1"}}, "http://h/v1", "x", "grok-2"},
        {{{"XAI_API_KEY", "x"}, {"XAI_MODEL", "xm"}}, "https://api.x.ai/v1", "x", "xm"},
        {{{"OLLAMA_MODEL", "om"}}, "http://localhost:11434/v1", "", "om"},
        {{{"OLLAMA_MODEL", "om"}, {"OPENAI_API_KEY", "o"}, {"OPENAI_MODEL", "omm"}},
         "https://api.openai.com/v1",
         "o",
         "omm"},
        {{{"OLLAMA_HOST", "http://box:1/"}}, "http://box:1//v1", "", "qwen3.5:cloud"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        for (const char* name : kVariables) env.unset(name);
        for (const auto& [name, value] : c.env) env.set(name, value);
        OpenAiBackend backend(default_llm_config(), runtime());
        EXPECT_EQ(backend.base_url(), c.base_url);
        EXPECT_EQ(backend.config().api_key, c.key);
        EXPECT_EQ(backend.config().model, c.model);
        EXPECT_EQ(backend.config().timeout_secs, 60u);
        EXPECT_EQ(backend.config().max_tokens, 4096u);
    }
}

std::vector<ChatMessage> hello() {
    return {{"user", "hello", std::nullopt, std::nullopt}};
}

TEST(OpenAiBackend, RequestHeadersAndTransportErrors) {
    auto peer = test::ChatPeer::start();
    ASSERT_TRUE(peer);
    LlmConfig config;
    config.model = "m";
    config.provider = {LlmProviderKind::Custom, peer->base_url()};
    config.api_key = "sekrit";
    OpenAiBackend backend(config, runtime());
    ASSERT_TRUE(backend.chat_single(hello(), std::nullopt).is_ok());
    EXPECT_EQ(peer->requests()[0]["authorization"], "Bearer sekrit");

    struct Case {
        json reply;
        std::string error;
    };
    const Case cases[] = {
        {{{"status", 500}, {"text", "overloaded"}}, "LLM error: overloaded"},
        {{{"status", 400}, {"text", ""}}, "LLM error: "},
        {{{"raw", "not json"}}, "error decoding response body"},
        {{{"status", 429}, {"text", "LLM error: slow down"}}, "LLM error: LLM error: slow down"},
    };
    for (const auto& c : cases) {
        peer->queue({c.reply});
        auto single = backend.chat_single(hello(), std::nullopt);
        ASSERT_TRUE(single.is_error()) << c.reply.dump();
        EXPECT_EQ(single.error(), c.error);
        if (c.reply.contains("status")) {
            peer->queue({c.reply});
            auto streamed = backend.chat_stream(hello(), std::nullopt);
            ASSERT_TRUE(streamed.is_error());
            EXPECT_EQ(streamed.error(), c.error);
        }
    }
    for (const auto& [base, error] : std::vector<std::pair<std::string, std::string>>{
             {"box:11434/v1", "builder error"},
             {"http:///v1", "builder error for url (****)"},
             // The endpoint is named masked: user info, path and query may hold a key.
             {"http://127.0.0.1:1/v1", "error sending request for url (http://127.0.0.1:1/****/****/****)"},
             {"http://bob:SECRET@127.0.0.1:1/PRIVATE?k=KEY",
              "error sending request for url (http://****@127.0.0.1:1/****?****)"}}) {
        LlmConfig bad = config;
        bad.provider = {LlmProviderKind::Custom, base};
        OpenAiBackend unreachable(bad, runtime());
        EXPECT_EQ(unreachable.chat_single(hello(), std::nullopt).error(), error);
        EXPECT_EQ(unreachable.chat_stream(hello(), std::nullopt).error(), error);
    }
}

TEST(OpenAiBackend, EmptyKeySendsNoAuthorizationAndSlowStreamsEndAtTheTimeOut) {
    auto peer = test::ChatPeer::start();
    ASSERT_TRUE(peer);
    LlmConfig config;
    config.provider = {LlmProviderKind::Custom, peer->base_url()};
    config.timeout_secs = 1;
    OpenAiBackend backend(config, runtime());
    peer->queue({{{"stream", {{{"text", "a"}}, {{"text", "b"}}}}, {"delay_ms", 700}}});
    auto receiver = backend.chat_stream(hello(), std::nullopt);
    ASSERT_TRUE(receiver.is_ok()) << receiver.error();
    std::vector<StreamChunk> chunks;
    while (auto chunk = receiver.value().receive()) chunks.push_back(std::move(*chunk));
    ASSERT_FALSE(chunks.empty());
    EXPECT_TRUE(chunks.back().done);
    EXPECT_EQ(chunks.back().content, "\n[stream error: request or response body error]");
    EXPECT_TRUE(peer->requests()[0]["authorization"].is_null());
}

TEST(OpenAiBackend, DroppedReceiverDoesNotStopTheReader) {
    auto peer = test::ChatPeer::start();
    ASSERT_TRUE(peer);
    LlmConfig config;
    config.provider = {LlmProviderKind::Custom, peer->base_url()};
    OpenAiBackend backend(config, runtime());
    json many = json::array();
    for (int i = 0; i < 300; ++i) many.push_back({{"text", "x"}});
    peer->queue({{{"stream", many}}});
    {
        auto receiver = backend.chat_stream(hello(), std::nullopt);
        ASSERT_TRUE(receiver.is_ok());
        ASSERT_TRUE(receiver.value().receive());
    }
    // The next exchange on the same service still works.
    auto next = backend.chat_single(hello(), std::nullopt);
    EXPECT_TRUE(next.is_ok());
}

}  // namespace
}  // namespace dravik::ai
