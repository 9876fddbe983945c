#pragma once
// A temporary HOME and scoped environment variables for tests that touch the user's folders:
// nothing of the application is needed, so a folder's own tests can use them.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace dravik::testing {

// Sets environment variables for the life of the object and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto& [name, old] : m_saved) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (m_saved.count(name)) return;
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A fresh folder used as HOME; removed at the end.
class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dravik-home-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        m_path = made ? made : pattern;
        m_env.set("HOME", m_path.string());
        m_env.unset("SOLANA_RPC_URL");
        m_env.unset("BRQ_PROGRAM_ID");
        m_env.unset("SOLANA_CLUSTER");
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path config_dir() const { return m_path / ".config/quorvel-dravik"; }
    ScopedEnv& env() { return m_env; }

private:
    ScopedEnv m_env;
    std::filesystem::path m_path;
};

}  // namespace dravik::testing
