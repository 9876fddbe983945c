#include "util/secret.h"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

namespace dravik {

namespace {

// Keeps secret bytes out of swap: the pages under every buffer stay locked in memory while any
// buffer lies on them (mlock does not count, so one buffer's release must not unlock another's
// page). Best effort: where the system refuses the lock, the bytes are still wiped.
class LockedPages {
public:
    static LockedPages& instance() {
        static auto* pages = new LockedPages;  // outlives every buffer, even at exit
        return *pages;
    }

    void lock(const std::uint8_t* data, std::size_t size) {
        std::lock_guard lock(m_mutex);
        for_each_page(data, size, [&](std::uintptr_t page) {
            if (m_count[page]++ == 0) sodium_mlock(reinterpret_cast<void*>(page), m_page_size);
        });
    }

    void unlock(const std::uint8_t* data, std::size_t size) {
        std::lock_guard lock(m_mutex);
        for_each_page(data, size, [&](std::uintptr_t page) {
            auto it = m_count.find(page);
            if (it == m_count.end()) return;
            // Plain munlock: sodium_munlock would zero the whole page, other data included.
            if (--it->second == 0) {
                ::munlock(reinterpret_cast<void*>(page), m_page_size);
                m_count.erase(it);
            }
        });
    }

private:
    template <typename F>
    void for_each_page(const std::uint8_t* data, std::size_t size, F&& visit) const {
        const auto first = reinterpret_cast<std::uintptr_t>(data) & ~(m_page_size - 1);
        const auto last = (reinterpret_cast<std::uintptr_t>(data) + size - 1) & ~(m_page_size - 1);
        for (std::uintptr_t page = first; page <= last; page += m_page_size) visit(page);
    }

    const std::uintptr_t m_page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::mutex m_mutex;  // guards m_count
    std::map<std::uintptr_t, std::size_t> m_count;
};

}  // namespace

SecretBuffer::SecretBuffer(std::size_t size) : m_bytes(size, 0) {
    if (size != 0) LockedPages::instance().lock(m_bytes.data(), size);
}

SecretBuffer::SecretBuffer(const std::uint8_t* data, std::size_t size) : m_bytes(size) {
    if (size == 0) return;
    LockedPages::instance().lock(m_bytes.data(), size);
    std::memcpy(m_bytes.data(), data, size);
}

SecretBuffer::~SecretBuffer() {
    wipe();
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
    other.m_bytes.clear();
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void SecretBuffer::wipe() {
    if (!m_bytes.empty()) {
        sodium_memzero(m_bytes.data(), m_bytes.size());
        LockedPages::instance().unlock(m_bytes.data(), m_bytes.size());
    }
    // Gives the memory back: clear() alone would keep it, and a later unlock would miss it.
    std::vector<std::uint8_t>().swap(m_bytes);
}

bool SecretBuffer::operator==(const SecretBuffer& other) const {
    return m_bytes.size() == other.m_bytes.size() &&
           (m_bytes.empty() || sodium_memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size()) == 0);
}

void wipe_string(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace dravik
