#include "signer/service.h"

namespace dravik::signer {

std::shared_ptr<SignerService> SignerService::new_with_dir(std::filesystem::path dir, runtime::Runtime& runtime) {
    return std::make_shared<SignerService>(std::move(dir), runtime);
}

}  // namespace dravik::signer
