#pragma once
// Splits a child's output stream into lines as it arrives. A line ends at a line feed (a carriage
// return right before it is dropped too); bytes that are not UTF-8 become U+FFFD (repair_utf8), so the reader
// can keep draining the pipe; a line longer than the cap is cut there and the rest of it is
// read and dropped.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dravik::sidecar {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class LineSplitter {
public:
    explicit LineSplitter(std::function<void(std::string)> on_line, std::size_t max_line = kMaxLineBytes)
        : m_on_line(std::move(on_line)), m_max_line(max_line) {}

    void feed(std::string_view bytes);
    // The end of the stream: a last line without a line feed is delivered.
    void finish();

private:
    void deliver();

    std::function<void(std::string)> m_on_line;
    std::size_t m_max_line;
    std::string m_current;
    bool m_cut = false;      // the current line passed the cap
    bool m_pending = false;  // bytes of a line arrived since the last line feed
};

}  // namespace dravik::sidecar
