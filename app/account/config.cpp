/*
 * Holds the sign-in settings compiled into the program and decides which of them are usable.
 * from_build copies the definitions into a Config, and the accessors parse their JSON text anew at
 * each call. Text that is not JSON or has the wrong shape gives an empty answer instead of an
 * error, so a partly configured build offers fewer sign-ins.
 */
#include "account/config.hpp"

#include <nlohmann/json.hpp>

#include "exif_core/json.hpp"

// The build supplies these as compile definitions of this file alone (see settings.cmake).
#ifndef QUARLO_FIREBASE_CONFIG
#define QUARLO_FIREBASE_CONFIG ""
#endif
#ifndef QUARLO_GOOGLE_CLIENT
#define QUARLO_GOOGLE_CLIENT ""
#endif
#ifndef QUARLO_WEB_CONFIG
#define QUARLO_WEB_CONFIG ""
#endif
#ifndef QUARLO_IDENTITY_BASE
#define QUARLO_IDENTITY_BASE ""
#endif
#ifndef QUARLO_TOKEN_ENDPOINT
#define QUARLO_TOKEN_ENDPOINT ""
#endif
#ifndef QUARLO_OAUTH_AUTH
#define QUARLO_OAUTH_AUTH ""
#endif
#ifndef QUARLO_OAUTH_TOKEN
#define QUARLO_OAUTH_TOKEN ""
#endif
#ifndef QUARLO_OAUTH_REVOKE
#define QUARLO_OAUTH_REVOKE ""
#endif

namespace quarlo::account {

namespace {

// Bad text gives a discarded value, which fails is_object, so callers need no separate test.
nlohmann::json parse(const std::string& text) {
    return exif_core::parse_json_or_discarded(text);
}

}  // namespace

Config Config::from_build() {
    // Filled by position: the order must follow the fields of Config. All are strings, so a
    // swapped pair would still compile.
    return Config{QUARLO_FIREBASE_CONFIG, QUARLO_GOOGLE_CLIENT,  QUARLO_WEB_CONFIG,
                  QUARLO_IDENTITY_BASE,   QUARLO_TOKEN_ENDPOINT, QUARLO_OAUTH_AUTH,
                  QUARLO_OAUTH_TOKEN,     QUARLO_OAUTH_REVOKE};
}

std::string Config::api_key() const {
    if (identity_base.empty() || token_endpoint.empty()) return {};
    auto v = parse(firebase_config);
    if (!v.is_object()) return {};
    auto it = v.find("apiKey");
    if (it == v.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<std::pair<std::string, std::string>> Config::google() const {
    if (oauth_auth.empty() || oauth_token.empty()) return std::nullopt;
    auto root = parse(google_client);
    if (!root.is_object()) return std::nullopt;
    // Accepts the client object wrapped in "installed" or bare, as in {"client_id":"x"}.
    nlohmann::json obj =
        root.contains("installed") && root["installed"].is_object() ? root["installed"] : root;
    if (!obj.contains("client_id") || !obj["client_id"].is_string()) return std::nullopt;
    // A missing secret still counts as configured and is sent as an empty client_secret.
    std::string secret;
    if (obj.contains("client_secret") && obj["client_secret"].is_string()) {
        secret = obj["client_secret"].get<std::string>();
    }
    return std::pair{obj["client_id"].get<std::string>(), std::move(secret)};
}

std::optional<std::string> Config::web_sign_in() const {
    auto v = parse(web_config);
    if (!v.is_object()) return std::nullopt;
    auto it = v.find("signIn");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    auto address = it->get<std::string>();
    if (address.size() < 8 || address.compare(0, 8, "https://") != 0) return std::nullopt;
    return address;
}

}  // namespace quarlo::account
