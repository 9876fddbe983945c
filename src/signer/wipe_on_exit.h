#pragma once
// Wipes the secret texts of a request (passphrases, phrases) when the command ends, on every path.

#include <optional>
#include <string>

#include "util/secret.h"

namespace dravik::signer {

class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : m_text(&text) {}
    explicit WipeOnExit(std::optional<std::string>& text) : m_optional(&text) {}
    ~WipeOnExit() {
        if (m_text) wipe_string(*m_text);
        if (m_optional && m_optional->has_value()) wipe_string(**m_optional);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string* m_text = nullptr;
    std::optional<std::string>* m_optional = nullptr;
};

}  // namespace dravik::signer
