/*
 * Keeps one text in an anonymous mapping whose room is fixed by reserve(). append() fills it from
 * the front, moves hand the mapping over, and release() unmaps it.
 */
#include "http/mapped_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dravik::http {

// The source is left empty with no room, so its destructor unmaps nothing.
MappedText::MappedText(MappedText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)) {}

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    if (this != &other) {
        // Unmaps the old text first; the self-check above keeps this from destroying the text
        // being moved.
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

Result<MappedText, sys::SysError> MappedText::reserve(std::size_t capacity) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, a capacity of 0 maps 4096 bytes and 4096 maps 8192.
    const std::size_t length = (capacity / page + 1) * page;  // never empty: mmap refuses 0
    // Address space only: no swap is set aside for pages that may never be written.
    void* data =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) return fail(sys::SysError{"mmap", errno});
    MappedText text;
    text.m_data = static_cast<char*>(data);
    // The capacity asked for, not the rounded length, is what append() enforces.
    text.m_capacity = capacity;
    text.m_mapped = length;
    return text;
}

bool MappedText::append(std::string_view bytes) {
    if (bytes.size() > m_capacity - m_size) return false;
    // An empty text may have a null m_data, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return true;
}

void MappedText::release() {
    if (m_data != nullptr) ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = m_capacity = m_mapped = 0;
}

}  // namespace dravik::http
