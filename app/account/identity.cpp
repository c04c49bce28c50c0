// Calls to the identity services: the account API, the token service and the OAuth endpoints.
#include "account/account.hpp"
#include "account/text.hpp"
#include "exif_core/json.hpp"
#include "exif_core/text.hpp"
#include "net/http.hpp"

#include <algorithm>

namespace quarlo::account {

using exif_core::fail;
using exif_core::Result;
using exif_core::Unit;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Returns "" for a missing member and for an empty string alike; where the difference matters,
// has_string is asked first.
std::string string_member(const json& j, const char* key) {
    if (j.is_object()) {
        if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

bool has_string(const json& j, const char* key) {
    if (!j.is_object()) return false;
    auto it = j.find(key);
    return it != j.end() && it->is_string();
}

// The moment the ID token counts as expired: a minute before the service says, saturating
// where a huge lifetime would run past the clock's range.
Clock::time_point expiry(std::uint64_t lifetime) {
    auto now = Clock::now();
    // The values are unsigned, so a plain subtraction would wrap for short lifetimes. 3600 gives
    // 3540 usable seconds; 30 gives 0, so the token counts as expired at once.
    std::uint64_t usable = lifetime >= 60 ? lifetime - 60 : 0;
    // The room left on the clock is measured before adding, because now plus a huge lifetime would
    // overflow the clock's signed count. Room is not negative, so the unsigned comparison below is
    // valid.
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (usable >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(usable));
}

bool has_control(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would pass for control characters.
        auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

// The client's failure texts may quote the address; the key never leaves this file.
std::string scrub(std::string text, const std::string& key) {
    // An empty key would be found at every position and the loop below would never end.
    if (key.empty()) return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), "***");
    }
    return text;
}

}  // namespace

// Shared by send and reset_password. It fails only for a bad header, a missing client or a request
// without an answer; a reply of any status is handed back, and the caller judges it.
static Result<HttpReply, std::string> send_checked(const Transport& transport,
                                                   const HttpRequest& request,
                                                   const std::string& key) {
    // A line break in a name or value would end the header and start another, so nothing is sent.
    // The language given to reset_password travels this way.
    for (const auto& [name, value] : request.headers) {
        if (has_control(name) || has_control(value)) return fail(std::string("INVALID_HEADER"));
    }
    // Calling an empty std::function would throw. The OFFLINE prefix matters to restore, which
    // keeps the stored record on such errors.
    if (!transport) return fail(std::string("OFFLINE: no HTTPS client"));
    auto reply = transport(request);
    if (!reply) return fail(scrub(reply.error(), key));
    return std::move(reply).value();
}

// A 2xx reply whose body is not JSON succeeds with null, so callers must check for the members
// they need. With another status the same null makes reply_error return "ERROR".
Result<json, std::string> Account::send(HttpRequest request) {
    auto reply = send_checked(transport_, request, config_.api_key());
    if (!reply) return fail(std::move(reply).error());
    auto value = exif_core::parse_json_or_discarded(reply->body);
    if (value.is_discarded()) value = nullptr;
    if (reply->status >= 200 && reply->status <= 299) return value;
    return fail(reply_error(value));
}

Result<json, std::string> Account::post(const std::string& url, const json& body) {
    return send({url, "application/json", body.dump(), {}});
}

Result<json, std::string> Account::post_form(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
    return send({url, "application/x-www-form-urlencoded", net::form_encode(pairs), {}});
}

Outcome Account::sign_in_with_idp(const std::string& post_body, const std::string& provider,
                                  std::optional<std::string> access_token) {
    auto reply = post(account_url("accounts:signInWithIdp"), {{"postBody", post_body},
                                                              {"requestUri", "http://localhost"},
                                                              {"returnIdpCredential", true},
                                                              {"returnSecureToken", true}});
    if (!reply) return fail(std::move(reply).error());
    // Tested ahead of adopt, so a reply with neither token nor user reports NO_TOKEN; adopt alone
    // would report NO_USER.
    if (!has_string(*reply, "idToken")) return fail(std::string("NO_TOKEN"));
    return adopt(*reply, string_member(*reply, "displayName"), provider, std::move(access_token));
}

// Creating an account and signing in differ only in the method called. The e-mail is trimmed, but
// the password goes out exactly as given, since spaces may be part of it.
Outcome Account::password(const std::string& email, const std::string& password, bool create) {
    auto reply = post(account_url(create ? "accounts:signUp" : "accounts:signInWithPassword"),
                      {{"email", std::string(exif_core::text::trim_ascii(email))},
                       {"password", password},
                       {"returnSecureToken", true}});
    if (!reply) return fail(std::move(reply).error());
    return adopt(*reply, string_member(*reply, "displayName"), "password", std::nullopt);
}

// Builds a session from a sign-in reply. Both required members are checked before replace_session,
// so a refused reply changes neither the current session nor the vault.
Outcome Account::adopt(const json& reply, const std::string& name, const std::string& provider,
                       std::optional<std::string> access_token) {
    // On a const json, operator[] with an absent key is undefined, hence the contains test. The
    // null used instead makes lifetime_seconds return 3600.
    auto lifetime = lifetime_seconds(
        reply.is_object() && reply.contains("expiresIn") ? reply["expiresIn"] : json());
    if (!has_string(reply, "localId")) return fail(std::string("NO_USER"));
    if (!has_string(reply, "idToken")) return fail(std::string("NO_TOKEN"));
    Session session;
    session.user = {string_member(reply, "localId"), string_member(reply, "email"), name,
                    string_member(reply, "photoUrl"), provider};
    session.id_token = string_member(reply, "idToken");
    session.refresh_token = string_member(reply, "refreshToken");
    session.access_token = std::move(access_token);
    session.expires = expiry(lifetime);
    replace_session(std::move(session));
    return Unit{};
}

// Makes two requests: the token service trades the refresh token for an ID token, then the account
// API looks up whose it is. Nothing is replaced until both have succeeded. The token service names
// its members id_token and expires_in, where the account API writes idToken and expiresIn.
Outcome Account::refresh_session(const std::string& refresh_token, const std::string& provider) {
    auto tokens =
        post_form(token_url(), {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
    if (!tokens) return fail(std::move(tokens).error());
    if (!has_string(*tokens, "id_token")) return fail(std::string("NO_TOKEN"));
    // tokens is known to be an object here, because has_string has just found a member in it.
    auto lifetime =
        lifetime_seconds(tokens->contains("expires_in") ? (*tokens)["expires_in"] : json());
    std::string id_token = string_member(*tokens, "id_token");

    auto lookup = post(account_url("accounts:lookup"), {{"idToken", id_token}});
    if (!lookup) return fail(std::move(lookup).error());
    // Stays null when the lookup lists no user; has_string then fails on it and the result is
    // NO_USER.
    json record;
    if (lookup->is_object()) {
        if (auto users = lookup->find("users");
            users != lookup->end() && users->is_array() && !users->empty()) {
            record = users->front();
        }
    }
    // A provider given by the caller wins. Only an empty one, as from a stored record without
    // "provider", is filled from the first providerUserInfo entry.
    std::string who = provider;
    if (who.empty() && record.is_object()) {
        if (auto infos = record.find("providerUserInfo");
            infos != record.end() && infos->is_array() && !infos->empty()) {
            who = string_member(infos->front(), "providerId");
        }
    }
    if (!has_string(record, "localId")) return fail(std::string("NO_USER"));

    Session session;
    session.user = {string_member(record, "localId"), string_member(record, "email"),
                    string_member(record, "displayName"), string_member(record, "photoUrl"), who};
    session.id_token = id_token;
    // The service may issue a new refresh token or leave it out. In the second case the old one is
    // kept, otherwise an empty token would be stored and the next restore would fail.
    session.refresh_token = has_string(*tokens, "refresh_token")
                                ? string_member(*tokens, "refresh_token")
                                : refresh_token;
    session.expires = expiry(lifetime);
    replace_session(std::move(session));
    return Unit{};
}

// Returns the current token while it is valid and renews the session first when it has expired, so
// a call may take two network requests.
Result<std::string, std::string> Account::id_token() {
    std::string refresh, provider;
    {
        std::lock_guard lock(session_mutex_);
        if (!session_) return fail(std::string("SIGNED_OUT"));
        if (Clock::now() < session_->expires) return session_->id_token;
        // Copied out so the lock can be released: refresh_session locks session_mutex_ again
        // through replace_session and would deadlock if it were still held.
        refresh = session_->refresh_token;
        provider = session_->user.provider;
    }
    auto renewed = refresh_session(refresh, provider);
    if (!renewed) return fail(std::move(renewed).error());
    std::lock_guard lock(session_mutex_);
    // A sign-out can slip in between the renewal and this lock, so the session is tested again.
    if (!session_) return fail(std::string("SIGNED_OUT"));
    return session_->id_token;
}

// Goes around post, which sends no extra headers, and around send, whose error lookup is wider
// than wanted here.
Outcome Account::reset_password(const std::string& email, const std::string& lang) {
    json body = {{"email", std::string(exif_core::text::trim_ascii(email))},
                 {"requestType", "PASSWORD_RESET"}};
    auto reply = send_checked(transport_,
                              {account_url("accounts:sendOobCode"),
                               "application/json",
                               body.dump(),
                               {{"X-Firebase-Locale", lang}}},
                              config_.api_key());
    if (!reply) return fail(std::move(reply).error());
    if (reply->status >= 200 && reply->status <= 299) return Unit{};
    // Only the account API's own code is consulted here.
    auto value = exif_core::parse_json_or_discarded(reply->body);
    // For {"error":"x"} this gives "ERROR", where reply_error would give "x".
    if (value.is_object()) {
        if (auto e = value.find("error"); e != value.end() && e->is_object()) {
            if (auto m = e->find("message"); m != e->end() && m->is_string()) {
                return fail(m->get<std::string>());
            }
        }
    }
    return fail(std::string("ERROR"));
}

// Removes the account at the service only; the session and the vault record remain until the
// caller signs out.
Outcome Account::delete_account(const std::string& id_token) {
    auto reply = post(account_url("accounts:delete"), {{"idToken", id_token}});
    if (!reply) return fail(std::move(reply).error());
    return Unit{};
}

// Best effort: the outcome is dropped, because account_delete calls this once the account is
// already gone and has to finish either way.
void Account::revoke(const std::string& access_token) {
    if (config_.oauth_revoke.empty()) return;
    (void)post_form(config_.oauth_revoke, {{"token", access_token}});
}

}  // namespace quarlo::account
