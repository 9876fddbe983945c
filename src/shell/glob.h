#pragma once
// Glob patterns of the permission data: window labels and the opener's URL patterns. "*" stands
// for any run of characters ("/" included), "?" for one character; everything else is literal.

#include <string>
#include <string_view>

namespace dravik::shell {

class GlobPattern {
public:
    GlobPattern() = default;
    explicit GlobPattern(std::string pattern) : m_pattern(std::move(pattern)) {}

    bool matches(std::string_view text) const;
    const std::string& text() const { return m_pattern; }
    bool operator==(const GlobPattern&) const = default;

private:
    std::string m_pattern;
};

}  // namespace dravik::shell
