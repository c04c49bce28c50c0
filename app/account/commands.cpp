/*
 * Answers the page's account commands by calling Account and turning its outcome into JSON or an
 * error string. Commands that can change the session end by reading the state afresh, so the page
 * sees what the call left behind. The sign-in, e-mail and password-reset commands stop with
 * NOT_CONFIGURED before any request when there is no API key. Deletion is the longest path, as it
 * may run a whole new sign-in before a second try.
 */
#include "account/commands.hpp"

namespace quarlo::account {

using exif_core::fail;
using nlohmann::ordered_json;

namespace {

std::string lang_or_en(const std::optional<std::string>& lang) {
    return lang.value_or("en");
}

CommandResult answer(const Account& account) {
    return to_json(account.state());
}

// The first code is matched by its start, so "CREDENTIAL_TOO_OLD_LOGIN_AGAIN" counts; the second
// has to match in full.
bool wants_fresh_sign_in(const std::string& error) {
    return error.rfind("CREDENTIAL_TOO_OLD", 0) == 0 || error == "TOKEN_EXPIRED";
}

}  // namespace

// Does not restore, so until account_state has run it can report no user although a record is
// stored.
CommandResult account_peek(Account& account) {
    return answer(account);
}

// exchange sets the flag and returns its old value in one atomic step, so of two simultaneous
// first calls just one sees false and restores.
CommandResult account_state(Account& account) {
    // Only the first call of a run restores, whatever its outcome.
    if (!account.restored.exchange(true)) account.restore();
    return answer(account);
}

CommandResult account_sign_in(Account& account, const std::string& provider,
                              const std::optional<std::string>& lang) {
    if (account.config().api_key().empty()) return fail(std::string("NOT_CONFIGURED"));
    Outcome done = exif_core::Unit{};
    if (provider == "apple.com") {
        done = account.apple_web(lang_or_en(lang));
    } else if (provider == "google.com") {
        done = account.google();
    } else {
        return fail(std::string("UNKNOWN_PROVIDER"));
    }
    if (!done) return fail(std::move(done).error());
    return answer(account);
}

CommandResult account_cancel(Account& account) {
    account.cancel->store(true);
    return ordered_json(nullptr);
}

CommandResult account_email(Account& account, const std::string& email, const std::string& password,
                            bool create) {
    if (account.config().api_key().empty()) return fail(std::string("NOT_CONFIGURED"));
    if (auto done = account.password(email, password, create); !done) {
        return fail(std::move(done).error());
    }
    return answer(account);
}

CommandResult account_reset_password(Account& account, const std::string& email,
                                     const std::optional<std::string>& lang) {
    if (account.config().api_key().empty()) return fail(std::string("NOT_CONFIGURED"));
    if (auto done = account.reset_password(email, lang_or_en(lang)); !done) {
        return fail(std::move(done).error());
    }
    return ordered_json(nullptr);
}

CommandResult account_sign_out(Account& account) {
    account.sign_out();
    return answer(account);
}

CommandResult account_delete(Account& account, const std::optional<std::string>& lang,
                             const std::optional<std::string>& password) {
    auto token = account.id_token();
    if (!token) return fail(std::move(token).error());
    auto deleted = account.delete_account(*token);
    if (!deleted) {
        if (!wants_fresh_sign_in(deleted.error())) return fail(std::move(deleted).error());
        auto user = account.user();
        std::string provider = user ? user->provider : std::string();
        Outcome again = exif_core::Unit{};
        // The provider is "password" only if user holds a value, which makes the user->email below
        // valid.
        if (provider == "password") {
            // Nothing has been deleted yet, so the command can be repeated with a password.
            if (!password) return fail(std::string("NEEDS_PASSWORD"));
            again = account.password(user->email, *password, /*create=*/false);
        } else if (provider == "apple.com") {
            again = account.apple_web(lang_or_en(lang));
        } else {
            again = account.google();
        }
        if (!again) return fail(std::move(again).error());
        // The new sign-in replaced the session, so its token has to be fetched again. A second
        // refusal is final; there is no loop.
        token = account.id_token();
        if (!token) return fail(std::move(token).error());
        deleted = account.delete_account(*token);
        if (!deleted) return fail(std::move(deleted).error());
    }
    // Read after a possible new sign-in, to get the current session's token, and before sign_out,
    // which drops it.
    if (auto access = account.access_token()) account.revoke(*access);
    account.sign_out();
    return answer(account);
}

}  // namespace quarlo::account
