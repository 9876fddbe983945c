#pragma once
// Room for one reply's text, in a mapping of its own. Its pages are taken only as the text is
// written and all go back to the system when it goes: a large text never passes through the
// allocator, whose per-thread arenas would keep the freed memory for the life of the process,
// and it never moves (no second copy while it grows).

#include <cstddef>
#include <string_view>

#include "sys/error.h"
#include "util/result.h"

namespace dravik::http {

class MappedText {
public:
    MappedText() = default;
    ~MappedText() { release(); }
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;

    // Room for up to `capacity` bytes; nothing is taken until they are written.
    static Result<MappedText, sys::SysError> reserve(std::size_t capacity);

    // False, writing nothing, when the bytes do not fit in the room left.
    [[nodiscard]] bool append(std::string_view bytes);
    std::string_view view() const { return {m_data, m_size}; }
    std::size_t size() const { return m_size; }
    // Gives the pages back; the text is empty afterwards.
    void release();

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_mapped = 0;  // the mapping's length, whole pages
};

}  // namespace dravik::http
