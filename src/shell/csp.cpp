#include "shell/csp.h"

#include <algorithm>
#include <cctype>

namespace dravik::shell {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

ContentSecurityPolicy ContentSecurityPolicy::parse(std::string_view text) {
    ContentSecurityPolicy policy;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        auto words = split_blanks(text.substr(start, end - start));
        if (!words.empty()) {
            std::string name = lower(words.front());
            if (!policy.find(name)) policy.m_directives.push_back({name, {words.begin() + 1, words.end()}});
        }
        start = end + 1;
    }
    return policy;
}

const ContentSecurityPolicy::Directive* ContentSecurityPolicy::find(std::string_view name) const {
    for (const auto& directive : m_directives) {
        if (directive.name == name) return &directive;
    }
    return nullptr;
}

void ContentSecurityPolicy::add_sources(std::string_view name, const std::vector<std::string_view>& sources) {
    auto it = std::find_if(m_directives.begin(), m_directives.end(),
                           [&](const Directive& d) { return d.name == name; });
    if (it == m_directives.end()) {
        m_directives.push_back({std::string(name), {}});
        it = std::prev(m_directives.end());
    }
    for (auto source : sources) {
        if (source.empty()) continue;
        if (std::find(it->sources.begin(), it->sources.end(), source) == it->sources.end())
            it->sources.emplace_back(source);
    }
}

std::string ContentSecurityPolicy::to_string() const {
    std::string text;
    for (const auto& directive : m_directives) {
        if (!text.empty()) text += ' ';
        text += directive.name;
        for (const auto& source : directive.sources) {
            text += ' ';
            text += source;
        }
        text += ';';
    }
    return text;
}

std::string policy_for_page(std::string_view policy, const std::vector<std::string_view>& script_hashes) {
    auto parsed = ContentSecurityPolicy::parse(policy);
    parsed.add_sources("script-src", script_hashes);
    return parsed.to_string();
}

}  // namespace dravik::shell
