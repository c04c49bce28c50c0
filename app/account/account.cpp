/*
 * Keeps the signed-in session in memory and its stored record in step. A new session is written to
 * the vault first and then swapped in under the session lock, while sign-out drops the session
 * first and the record second. restore turns a stored record back into a live session by handing
 * its refresh token to refresh_session, which ends in replace_session. The free functions shape
 * the JSON for the page and the vault, and read lifetimes and error strings out of service
 * replies.
 */
#include "account/account.hpp"

#include <charconv>
#include <limits>

#include "exif_core/json.hpp"

namespace quarlo::account {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const User& user) {
    return {{"uid", user.uid},
            {"email", user.email},
            {"name", user.name},
            {"photo", user.photo},
            {"provider", user.provider}};
}

nlohmann::ordered_json to_json(const AccountState& state) {
    nlohmann::ordered_json j;
    j["firebase"] = state.firebase;
    j["google"] = state.google;
    j["apple"] = state.apple;
    j["appleWeb"] = state.apple_web;
    j["email"] = state.email;
    // Signed out, "user" is an explicit null, so the key is present in every answer.
    j["user"] = state.user ? to_json(*state.user) : nlohmann::ordered_json(nullptr);
    return j;
}

std::string vault_text(const Session& session) {
    nlohmann::ordered_json j;
    j["provider"] = session.user.provider;
    j["refreshToken"] = session.refresh_token;
    j["uid"] = session.user.uid;
    return j.dump();
}

// Only strings are read: "7200" gives 7200, but the JSON number 7200 gives 3600. "+90" gives 90,
// "0" gives 0, and "-5" or "1.5" give 3600.
std::uint64_t lifetime_seconds(const nlohmann::json& value) {
    constexpr std::uint64_t fallback = 3600;
    if (!value.is_string()) return fallback;
    const auto& text = value.get_ref<const std::string&>();
    std::string_view digits = text;
    // std::from_chars does not accept a leading plus, so one is removed here. "+" alone is then
    // empty and "++5" fails the digit loop; both fall back.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fallback;
    for (char c : digits) {
        if (c < '0' || c > '9') return fallback;
    }
    std::uint64_t v = 0;
    // Overflow is reported through ec: 18446744073709551615 still fits, one more takes the
    // fallback.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
    return v;
}

// The null that send passes for an unreadable body ends at "ERROR". With
// {"error":"invalid_grant","error_description":"Bad Request"} the result is "Bad Request", because
// the description is tried before a plain string error.
std::string reply_error(const nlohmann::json& reply) {
    if (reply.is_object()) {
        if (auto e = reply.find("error"); e != reply.end() && e->is_object()) {
            if (auto m = e->find("message"); m != e->end() && m->is_string()) {
                return m->get<std::string>();
            }
        }
        if (auto d = reply.find("error_description"); d != reply.end() && d->is_string()) {
            return d->get<std::string>();
        }
        if (auto e = reply.find("error"); e != reply.end() && e->is_string()) {
            return e->get<std::string>();
        }
    }
    return "ERROR";
}

Account::Account(fs::path config_dir)
    : Account(Parts{Config::from_build(),
                    make_secret_service_store(),
                    https_transport(),
                    open_browser,
                    ReceiverLimits{},
                    {}},
              std::move(config_dir)) {}

// An empty config_dir must stay an empty path; joining it with the file name would give a path
// relative to the working directory.
Account::Account(Parts parts, fs::path config_dir)
    : config_(std::move(parts.config)),
      transport_(std::move(parts.transport)),
      opener_(std::move(parts.opener)),
      limits_(parts.limits),
      blocking_(std::move(parts.blocking)),
      vault_(std::move(parts.store),
             config_dir.empty() ? fs::path() : config_dir / "session.dev.json") {}

AccountState Account::state() const {
    // Computed from the configuration at every call: the flags are never cached.
    bool key = !config_.api_key().empty();
    // The hosted page alone sets apple_web, while apple needs the key as well: a page without a
    // key gives appleWeb true and apple false.
    bool hosted = config_.web_sign_in().has_value();
    AccountState s;
    s.firebase = key;
    s.google = key && config_.google().has_value();
    s.apple = key && hosted;
    s.apple_web = hosted;
    s.email = key;
    // user() takes session_mutex_ itself, and std::mutex is not recursive, so this method must not
    // hold the lock here.
    s.user = user();
    return s;
}

// The caller gets a copy made under the lock, which stays valid when another thread replaces the
// session.
std::optional<User> Account::user() const {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::nullopt;
    return session_->user;
}

std::optional<std::string> Account::access_token() const {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::nullopt;
    return session_->access_token;
}

void Account::save_vault(const Session& session) {
    vault_.save(vault_text(session));
}
void Account::clear_vault() {
    vault_.clear();
}
std::optional<std::string> Account::load_vault() {
    return vault_.load();
}

void Account::replace_session(Session session) {
    save_vault(session);
    std::lock_guard lock(session_mutex_);
    session_ = std::move(session);
}

void Account::restore() {
    if (config_.api_key().empty()) return;
    auto text = load_vault();
    if (!text) return;
    vault_.remember(*text);
    auto record = exif_core::parse_json_or_discarded(*text);
    // A record that is not JSON is left where it is; nothing is signed in.
    if (record.is_discarded()) return;
    // A missing or non-string member reads as "". An empty provider is allowed: refresh_session
    // then takes it from the account lookup.
    auto member = [&](const char* key) {
        if (record.is_object()) {
            if (auto it = record.find(key); it != record.end() && it->is_string()) {
                return it->get<std::string>();
            }
        }
        return std::string();
    };
    auto renewed = refresh_session(member("refreshToken"), member("provider"));
    // On success refresh_session has already saved and installed the session. The test below looks
    // at the start of the error only, so "OFFLINE: timed out" keeps the record and "NO_USER"
    // removes it.
    if (renewed.ok()) return;
    // Without network the record is kept for the next run; a rejected one is removed.
    if (renewed.error().rfind("OFFLINE", 0) != 0) clear_vault();
}

void Account::sign_out() {
    {
        std::lock_guard lock(session_mutex_);
        session_.reset();
    }
    clear_vault();
}

// The result carries the API key in its query, which is why client failure texts pass through
// scrub before they are returned.
std::string Account::account_url(const std::string& method) const {
    return config_.identity_base + "/" + method + "?key=" + config_.api_key();
}

std::string Account::token_url() const {
    return config_.token_endpoint + "?key=" + config_.api_key();
}

}  // namespace quarlo::account
