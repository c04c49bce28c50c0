#pragma once
// The build-time sign-in configuration. The JSON texts and addresses are settings of the build
// (empty in the repository), so a build without them has no account and tests point every
// address at loopback fakes. Nothing here is ever logged or shown: the texts hold the API key
// and the OAuth client secret.
#include <optional>
#include <string>
#include <utility>

namespace quarlo::account {

struct Config {
    std::string firebase_config;  // web configuration object of the identity project ("apiKey")
    std::string google_client;    // OAuth installed-application client object
    std::string web_config;       // object whose "signIn" is the hosted sign-in page
    std::string identity_base;    // account API, ending in "/v1"
    std::string token_endpoint;   // token service, ending in "/v1/token"
    std::string oauth_auth;       // OAuth authorization endpoint ("/o/oauth2/v2/auth")
    std::string oauth_token;      // OAuth token endpoint ("/token")
    std::string oauth_revoke;     // OAuth revocation endpoint ("/revoke")

    // The values this build was configured with.
    static Config from_build();

    // The project's Web API key, or "" when the configuration does not name one. An empty key,
    // or a build without the account and token addresses, means sign-in is not configured.
    std::string api_key() const;
    // (client id, client secret); none when the client text is unusable or the build has no
    // OAuth endpoints.
    std::optional<std::pair<std::string, std::string>> google() const;
    // The hosted sign-in page; only an https:// address counts.
    std::optional<std::string> web_sign_in() const;
};

}  // namespace quarlo::account
