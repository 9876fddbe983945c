/*
 * Translates the security profiles to text, Argon2id costs and descriptive metadata, and back from
 * text. There are two ways back: profile_from_request turns unknown text into standard, while the
 * JSON codec refuses it. The codec reads and writes through profile_text, so both directions share
 * one spelling.
 */
#include "signer/types.h"

namespace dravik::signer {

std::string_view profile_text(SecurityProfile profile) {
    switch (profile) {
        case SecurityProfile::Standard:
            return "standard";
        case SecurityProfile::Strong:
            return "strong";
        case SecurityProfile::Paranoid:
            return "paranoid";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "standard";
}

crypto::Argon2Params profile_params(SecurityProfile profile) {
    switch (profile) {
        case SecurityProfile::Standard:
            // The first number is in KiB: 32768 / 1024 = 32 MiB, gone over 3 times.
            return {32768, 3, crypto::kArgon2Lanes};
        case SecurityProfile::Strong:
            return {65536, 4, crypto::kArgon2Lanes};
        case SecurityProfile::Paranoid:
            return {262144, 5, crypto::kArgon2Lanes};
    }
    return {32768, 3, crypto::kArgon2Lanes};
}

SecurityMetadata profile_metadata(SecurityProfile profile) {
    const auto params = profile_params(profile);
    std::string algorithm;
    switch (profile) {
        case SecurityProfile::Standard:
            algorithm = "Argon2id + AES-256-GCM";
            break;
        case SecurityProfile::Strong:
            algorithm = "Argon2id (high) + AES-256-GCM";
            break;
        case SecurityProfile::Paranoid:
            algorithm = "Argon2id (max) + AES-256-GCM + Keychain";
            break;
    }
    // Strong, for example, gives "strong", 65536 KiB, 4 iterations and no keyring; the last flag
    // is true for paranoid alone.
    return SecurityMetadata{std::string(profile_text(profile)), std::move(algorithm), params.memory_kib,
                            params.iterations, profile == SecurityProfile::Paranoid};
}

// The comparison is exact, so "Strong" with a capital also ends up as standard.
SecurityProfile profile_from_request(const std::optional<std::string>& text) {
    if (text && *text == "strong") return SecurityProfile::Strong;
    if (text && *text == "paranoid") return SecurityProfile::Paranoid;
    return SecurityProfile::Standard;
}

}  // namespace dravik::signer

namespace dravik::json {

Result<signer::SecurityProfile, std::string> Codec<signer::SecurityProfile>::read(const Value& value,
                                                                                  const ReadOptions&) {
    // get_ref below needs a string value, so other JSON types are turned away first.
    if (!value.is_string()) return fail(invalid_type(value, "variant identifier"));
    const auto& text = value.get_ref<const std::string&>();
    for (auto profile : {signer::SecurityProfile::Standard, signer::SecurityProfile::Strong,
                         signer::SecurityProfile::Paranoid})
        if (text == signer::profile_text(profile)) return profile;
    return fail("unknown variant `" + text + "`, expected one of `standard`, `strong`, `paranoid`");
}

Ordered Codec<signer::SecurityProfile>::write(const signer::SecurityProfile& profile) {
    return Ordered(std::string(signer::profile_text(profile)));
}

}  // namespace dravik::json
