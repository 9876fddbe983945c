#include "commands/user.h"

#include <glib.h>

#include <algorithm>
#include <system_error>

#include "ai/chat_sessions.h"
#include "commands/auto_lock_end.h"
#include "commands/config.h"
#include "config/config.h"
#include "config/user.h"
#include "signer/keystore.h"
#include "signer/service.h"
#include "signer/types.h"
#include "signer/wipe_on_exit.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/log.h"
#include "util/secret.h"
#include "util/uuid.h"

namespace dravik::commands {

namespace {

constinit log::Target logger{"quorvel_dravik_lib::commands::user"};

constexpr std::uint8_t kUserPhraseWords = 12;

// One plain path component: not empty, no separator, no NUL (which would cut the path short),
// not "." or "..".
bool is_plain_component(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::optional<UserProfile> find_profile(const DravikConfig& config, std::string_view id) {
    for (const auto& profile : config.users)
        if (profile.id == id) return profile;
    return std::nullopt;
}

}  // namespace

Result<std::filesystem::path, DravikError> ensure_user_dir(const std::filesystem::path& base,
                                                           std::string_view user_id) {
    auto dir = base / "users" / std::string(user_id);
    auto made = ensure_dir(dir, kPrivateDirMode);
    if (made.is_error()) return fail(DravikError::internal("mkdir user dir: " + made.error()));
    return dir;
}

std::filesystem::path user_keystore_path(const std::filesystem::path& base, std::string_view user_id) {
    return signer::SignerService::user_keystore_path(base, user_id);
}

std::string avatar_of(std::string_view display_name) {
    if (display_name.empty()) return "U";
    const char* start = display_name.data();
    const char* end = start + display_name.size();
    if (!g_utf8_validate(start, static_cast<gssize>(display_name.size()), nullptr))
        return std::string(1, display_name.front());
    const char* next = g_utf8_find_next_char(start, end);
    if (next == nullptr) next = end;
    gchar* upper = g_utf8_strup(start, next - start);
    std::string avatar(upper);
    g_free(upper);
    return avatar;
}

Result<CreateUserResponse, DravikError> user_create(CreateUserRequest input, AppState& state) {
    signer::WipeOnExit wipe(input.passphrase);
    auto service = state.signer_service;
    // The new session locks after the configured period, as a login's does, and reports its end
    // as a login does; a period that no date can hold is refused before anything is made.
    const std::uint64_t minutes = state.config_manager->read()->config().general.auto_lock_minutes;
    DRAVIK_TRY(auto_lock_end_after(minutes));
    const std::string user_id = "usr_" + uuid_v4_simple();
    const auto config_dir = DravikConfig::config_dir();
    const auto user_dir = DRAVIK_TRY(ensure_user_dir(config_dir, user_id));
    // The id is fresh, so the folder is new: a failed creation takes it away again.
    auto remove_user_dir = [&] {
        std::error_code ec;
        std::filesystem::remove_all(user_dir, ec);
    };

    const auto profile_kind = signer::profile_from_request(input.security_profile);
    std::optional<std::string> generated;
    if (!input.seed_phrase) {
        auto phrase = signer::Keystore::generate_seed_phrase(kUserPhraseWords);
        if (phrase.is_error()) {
            remove_user_dir();
            return fail(DravikError::signer("Seed generation failed: " + phrase.error().display()));
        }
        generated = phrase.release_value();
    }
    const std::string& phrase = input.seed_phrase ? *input.seed_phrase : *generated;
    // The keystore is written first, the profile saved next, and only then does the signer switch
    // to the new user: a failure at any step leaves the signer and the accounts as they were.
    signer::Keystore keystore;
    auto restored = service->write_user_keystore(user_id, phrase, input.passphrase, profile_kind, keystore);
    if (input.seed_phrase) wipe_string(*input.seed_phrase);
    if (restored.is_error()) {
        remove_user_dir();
        if (generated) wipe_string(*generated);
        return fail(DravikError::signer("Create keystore failed: " + restored.error().display()));
    }

    const std::string now = rfc3339_now(Rfc3339Style::Auto);
    UserProfile profile{user_id, input.display_name, avatar_of(input.display_name), now, now};
    {
        auto manager = state.config_manager->write();
        auto& config = manager->config();
        const auto earlier_active = config.active_user_id;
        const auto earlier_expiry = config.general.auto_lock_at;
        config.users.push_back(profile);
        config.active_user_id = user_id;
        // Checked above; the period is the one read then, so the end and the timer agree.
        config.general.auto_lock_at = MUST(auto_lock_end_after(minutes));
        if (auto saved = manager->save(); saved.is_error()) {
            config.users.pop_back();
            config.active_user_id = earlier_active;
            config.general.auto_lock_at = earlier_expiry;
            remove_user_dir();
            if (generated) wipe_string(*generated);
            return fail(save_failed(saved.error()));
        }
        // Under the settings' lock, as for a login.
        service->adopt_user_keystore(user_id, std::move(keystore), std::max<std::uint64_t>(minutes, 1));
    }
    logger()->info("Created user {} with pubkey {}", user_id, restored.value().pubkey.to_base58());
    CreateUserResponse response{profile.id,         profile.display_name,     profile.avatar,
                                profile.created_at, profile.last_accessed_at, generated};
    if (generated) wipe_string(*generated);
    return response;
}

Result<CurrentUserResponse, DravikError> user_switch(SwitchUserRequest input, AppState& state) {
    signer::WipeOnExit wipe(input.passphrase);
    auto service = state.signer_service;
    {
        auto manager = state.config_manager->read();
        if (!find_profile(manager->config(), input.user_id))
            return fail(DravikError::signer("User '" + input.user_id + "' non trovato"));
    }
    // From here on the previous login is over, whatever happens next: a switch that fails leaves
    // no account open.
    MUST(service->lock());
    // The id comes from config.toml: only the application's own form becomes a folder name.
    if (!is_user_id(input.user_id)) {
        logger()->warn("Refusing user id {} from config.toml: not an id this application makes",
                       quote_text(input.user_id));
        return fail(DravikError::signer("User '" + input.user_id + "' non valido"));
    }
    if (std::error_code ec;
        !std::filesystem::exists(user_keystore_path(DravikConfig::config_dir(), input.user_id), ec))
        return fail(DravikError::signer("Keystore non trovato per user '" + input.user_id + "'"));

    std::uint64_t minutes =
        input.timeout_minutes.value_or(state.config_manager->read()->config().general.auto_lock_minutes);
    // A period that no date can hold is refused before the passphrase opens anything.
    if (auto end = auto_lock_end_after(minutes); end.is_error()) return fail(end.release_error());
    // The passphrase is proved on the account's own file, beside the held (locked) keystore, so
    // that the account opens in one step once proved. A failure from here on leaves the signer
    // on that account, locked: nothing of it is reachable until a login proves its passphrase.
    auto opened = service->open_user_keystore(input.user_id, input.passphrase);
    if (opened.is_error()) {
        MUST(service->switch_to_user(input.user_id));
        return fail(DravikError::signer("Passphrase invalida: " + opened.error().display()));
    }

    CurrentUserResponse response;
    {
        auto manager = state.config_manager->write();
        auto& config = manager->config();
        const auto earlier_active = config.active_user_id;
        const auto earlier_expiry = config.general.auto_lock_at;
        config.active_user_id = input.user_id;
        // The same period was accepted above, before the derivation.
        config.general.auto_lock_at = MUST(auto_lock_end_after(minutes));
        if (auto saved = manager->save(); saved.is_error()) {
            // The opened keystore is dropped here, which wipes its keypair.
            config.active_user_id = earlier_active;
            config.general.auto_lock_at = earlier_expiry;
            MUST(service->switch_to_user(input.user_id));
            return fail(save_failed(saved.error()));
        }
        // Still under the settings' lock, so that no reader sees one account active in the
        // settings and another in the signer.
        service->adopt_user_keystore(input.user_id, opened.release_value(),
                                     std::max<std::uint64_t>(minutes, 1));
    }
    logger()->info("Switched to user {}", input.user_id);
    {
        auto manager = state.config_manager->read();
        response.active_user = find_profile(manager->config(), input.user_id);
        response.session_expires_at = manager->config().general.auto_lock_at;
    }
    response.is_authenticated = true;
    return response;
}

Result<bool, DravikError> user_delete(DeleteUserRequest request, AppState& state) {
    signer::WipeOnExit wipe(request.passphrase);
    auto service = state.signer_service;
    if (!request.confirm) return fail(DravikError::validation("Double-ack required: confirm must be true"));
    const auto config_dir = DravikConfig::config_dir();
    std::error_code ec;
    if (!is_plain_component(request.user_id) ||
        !std::filesystem::exists(user_keystore_path(config_dir, request.user_id), ec))
        return fail(DravikError::not_found("User '" + request.user_id + "' non ha un keystore"));

    // The signer moves to the account, locked, which ends the session that was open; the
    // passphrase is proved on the account's file and the opened keystore dropped (and wiped) at
    // once, so the account being deleted is never left unlocked.
    MUST(service->switch_to_user(request.user_id));
    if (service->open_user_keystore(request.user_id, request.passphrase).is_error())
        return fail(DravikError::signer("Passphrase non valida — impossibile eliminare l'utente"));

    // The profile goes first: a failed save leaves the account, its folder and its keystore.
    {
        auto manager = state.config_manager->write();
        auto& config = manager->config();
        const auto earlier_users = config.users;
        const auto earlier_active = config.active_user_id;
        std::erase_if(config.users, [&](const UserProfile& p) { return p.id == request.user_id; });
        if (config.active_user_id == request.user_id) {
            if (config.users.empty())
                config.active_user_id.reset();
            else
                config.active_user_id = config.users.front().id;
        }
        if (auto saved = manager->save(); saved.is_error()) {
            config.users = earlier_users;
            config.active_user_id = earlier_active;
            return fail(save_failed(saved.error()));
        }
    }
    const auto user_dir = config_dir / "users" / request.user_id;
    if (std::filesystem::exists(user_dir, ec)) {
        std::filesystem::remove_all(user_dir, ec);
        if (ec) return fail(DravikError::internal("Delete user dir: " + ec.message()));
    }
    // The account's conversations go with it: nothing could reach them any more. Their folder is
    // removed by the store's writer, after every write of theirs; waited for without its lock.
    const auto removal =
        state.chat_manager->lock()->remove_owner(ai::ChatSessionManager::owner_folder(request.user_id));
    if (auto removed = removal.wait(); removed.is_error())
        return fail(DravikError::internal("Delete user chats: " + removed.error()));
    logger()->info("Deleted user {}", request.user_id);
    return true;
}

Result<std::vector<UserProfile>, DravikError> user_list(AppState& state) {
    return state.config_manager->read()->config().users;
}

Result<CurrentUserResponse, DravikError> user_current(AppState& state) {
    auto service = state.signer_service;
    std::optional<std::string> active;
    CurrentUserResponse response;
    {
        auto manager = state.config_manager->read();
        active = manager->config().active_user_id;
        response.session_expires_at = manager->config().general.auto_lock_at;
    }
    if (active) {
        response.active_user = find_profile(state.config_manager->read()->config(), *active);
        response.is_authenticated = service->is_unlocked();
    }
    return response;
}

Result<bool, DravikError> user_logout(AppState& state) {
    auto service = state.signer_service;
    if (auto locked = service->lock(); locked.is_error())
        return fail(DravikError::signer("Lock fallito: " + locked.error().display()));
    {
        // A failed save keeps the account active as it was (the signer stays locked).
        auto manager = state.config_manager->write();
        auto& config = manager->config();
        const auto earlier_active = config.active_user_id;
        const auto earlier_expiry = config.general.auto_lock_at;
        config.active_user_id.reset();
        config.general.auto_lock_at.reset();
        if (auto saved = manager->save(); saved.is_error()) {
            config.active_user_id = earlier_active;
            config.general.auto_lock_at = earlier_expiry;
            return fail(save_failed(saved.error()));
        }
    }
    logger()->info("User logout completed");
    return true;
}

Result<std::nullptr_t, DravikError> user_add_wallet(AppState&) {
    return fail(DravikError::internal("HD wallet derivation non ancora implementata"));
}

}  // namespace dravik::commands
