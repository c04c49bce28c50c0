// Sign-ins that run in the user's browser and come back through the loopback receiver.
#include "account/account.hpp"
#include "account/pkce.hpp"
#include "account/text.hpp"

#include <gio/gio.h>

#include <array>

namespace quarlo::account {

using exif_core::fail;
using exif_core::Unit;

namespace {

// Order matters to the prefix pass of web_lang: "pt-br" stands before "pt", so "pt-br-x" gives
// "pt-br". "zh" may stand before "zh-tw" because web_lang folds the Chinese codes beforehand.
constexpr std::array<std::string_view, 22> kWebLangs = {
    "en", "vi", "ar", "de", "es",    "fil", "fr", "hi", "id", "it", "ja",
    "ko", "ms", "nl", "pl", "pt-br", "pt",  "ru", "th", "tr", "zh", "zh-tw"};

std::string string_member(const nlohmann::json& j, const char* key) {
    if (j.is_object()) {
        if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

}  // namespace

// Lowers ASCII letters, folds special cases, then tries an exact match and last a prefix match.
// "fr-CA" becomes "fr-ca", has no exact entry and ends as "fr"; "sv" matches nothing and ends as
// "en".
std::string web_lang(std::string lang) {
    for (char& c : lang) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // "in" is the former code for Indonesian; unmapped, it would match no entry and end as "en".
    if (lang == "in") {
        lang = "id";
    } else if (lang == "zh-tw" || lang == "zh-hk" || lang == "zh-hant") {
        lang = "zh-tw";
    } else if (lang == "pt-pt") {
        lang = "pt";
    } else if (lang.rfind("zh", 0) == 0) {
        lang = "zh";
    }
    // The exact pass has to come first: by prefix alone "zh-tw" would stop at "zh", which is
    // earlier in the table.
    for (auto code : kWebLangs) {
        if (lang == code) return lang;
    }
    for (auto code : kWebLangs) {
        if (lang.rfind(code, 0) == 0) return std::string(code);
    }
    return "en";
}

Outcome open_browser(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string text = error ? error->message : "the browser could not be opened";
        if (error) g_error_free(error);
        return fail(std::move(text));
    }
    return Unit{};
}

WaitResult Account::wait(Listener listener, const std::string& state, const std::string& wanted) {
    // The listener moves into the wait, which closes it however it ends.
    auto shared = std::make_shared<Listener>(std::move(listener));
    // The job owns copies of all it uses, the shared flag included, so it does not depend on this
    // frame or on the Account when a runner moves it to another thread.
    auto flag = cancel;
    auto limits = limits_;
    // std::function needs a copyable target, hence the listener behind a shared_ptr. The job moves
    // the listener out, so it may run only once.
    std::function<WaitResult()> job = [shared, flag, limits, state, wanted]() {
        return wait_for(std::move(*shared), state, *flag, wanted, limits);
    };
    return blocking_ ? blocking_(std::move(job)) : job();
}

// Sends the browser to the authorization page, waits on loopback for the code, trades it for
// tokens and passes the ID token to sign_in_with_idp, which installs the session. Any failure on
// the way leaves the current session as it was.
Outcome Account::google() {
    auto client = config_.google();
    if (!client) return fail(std::string("NOT_CONFIGURED"));
    // Bound before the address is built, because the redirect has to name the port and the browser
    // can only return to a port that is already open.
    auto listener = Listener::bind_loopback();
    if (!listener) return fail(std::move(listener).error());
    std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port());

    // The verifier stays in this process until the token exchange. The browser only carries its
    // challenge, which the service compares with the verifier sent along with the code.
    auto verifier = random_url_safe(32);
    if (!verifier) return fail(std::move(verifier).error());
    auto state = random_url_safe(16);
    if (!state) return fail(std::move(state).error());
    std::string challenge = pkce_challenge(*verifier);

    std::string address = config_.oauth_auth + "?client_id=" + enc(client->first) +
                          "&redirect_uri=" + enc(redirect) +
                          "&response_type=code&scope=" + enc("openid email profile") +
                          "&code_challenge=" + challenge +
                          "&code_challenge_method=S256&state=" + *state + "&prompt=select_account";
    if (!opener_) return fail(std::string("NO_BROWSER"));
    if (auto opened = opener_(address); !opened) return opened;
    // The flag is shared between attempts; a cancel left over from an earlier one would still be
    // set when this wait begins.
    cancel->store(false);

    auto code = wait(std::move(listener).value(), *state, "code");
    if (!code) return fail(std::move(code).error());

    // OAuth requires redirect_uri to equal the one in the authorization request, so the same
    // string is used for both.
    auto tokens = post_form(config_.oauth_token, {{"client_id", client->first},
                                                  {"client_secret", client->second},
                                                  {"code", *code},
                                                  {"code_verifier", *verifier},
                                                  {"grant_type", "authorization_code"},
                                                  {"redirect_uri", redirect}});
    if (!tokens) return fail(std::move(tokens).error());
    if (!tokens->is_object() || !tokens->contains("id_token") ||
        !(*tokens)["id_token"].is_string()) {
        return fail(std::string("NO_TOKEN"));
    }
    // A missing access token is no failure: the session then holds none and account_delete has
    // nothing to revoke.
    std::optional<std::string> access;
    if (auto it = tokens->find("access_token"); it != tokens->end() && it->is_string()) {
        access = it->get<std::string>();
    }
    return sign_in_with_idp(
        "id_token=" + enc(string_member(*tokens, "id_token")) + "&providerId=google.com",
        "google.com", std::move(access));
}

// There is no code exchange here: the hosted page hands back a refresh token, and refresh_session
// turns it into a session.
Outcome Account::apple_web(const std::string& lang) {
    auto page = config_.web_sign_in();
    if (!page) return fail(std::string("NOT_CONFIGURED"));
    auto listener = Listener::bind_loopback();
    if (!listener) return fail(std::move(listener).error());
    auto state = random_url_safe(16);
    if (!state) return fail(std::move(state).error());
    // The parameters follow "#", and browsers do not send the fragment to the server, so port and
    // state are left to the page's own script.
    std::string address = *page + "#provider=apple.com&port=" + std::to_string(listener->port()) +
                          "&state=" + *state + "&lang=" + web_lang(lang);
    if (!opener_) return fail(std::string("NO_BROWSER"));
    if (auto opened = opener_(address); !opened) return opened;
    cancel->store(false);

    auto refresh = wait(std::move(listener).value(), *state, "refresh");
    if (!refresh) return fail(std::move(refresh).error());
    // The fixed provider takes precedence over whatever the account lookup reports.
    return refresh_session(*refresh, "apple.com");
}

}  // namespace quarlo::account
