#pragma once
// The signer service: the loaded keystore, the current user, the auto-lock timer and the
// failed-unlock attempts.

#include <filesystem>
#include <memory>

namespace dravik::runtime {
class Runtime;
}

namespace dravik::signer {

class SignerService {
public:
    // Loads master_keystore.dat from the folder when it exists.
    static std::shared_ptr<SignerService> new_with_dir(std::filesystem::path dir, runtime::Runtime& runtime);

    SignerService(std::filesystem::path dir, runtime::Runtime& runtime) : m_dir(std::move(dir)), m_runtime(&runtime) {}

private:
    std::filesystem::path m_dir;
    runtime::Runtime* m_runtime = nullptr;
};

}  // namespace dravik::signer
