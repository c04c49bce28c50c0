/*
 * Checks the rules that turn configuration text, service replies and language tags into values,
 * without running a sign-in. Config methods read JSON text held in the config's fields, and
 * Account::state combines their answers into the flags the interface sees. Apart from the user's
 * key order, the checks are tables of input and expected result, and malformed input has to end in
 * an empty value or a fallback and not in an exception.
 */
#include "account/account.hpp"

#include <gtest/gtest.h>

namespace quarlo::account {
namespace {

// Service addresses for tests that vary only the JSON text. api_key() answers empty when they are
// unset, so without them a good key could not be told from a bad one.
Config addresses() {
    Config c;
    c.identity_base = "http://127.0.0.1:1/v1";
    c.token_endpoint = "http://127.0.0.1:1/v1/token";
    c.oauth_auth = "http://127.0.0.1:1/o/oauth2/v2/auth";
    c.oauth_token = "http://127.0.0.1:1/token";
    c.oauth_revoke = "http://127.0.0.1:1/revoke";
    return c;
}

// An absent key, a key of the wrong type, an array in place of the object and text that does not
// parse all give the same empty string, so callers have one test for "not configured".
TEST(Config, ApiKeyNeedsAStringMemberOfAnObject) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {R"({"projectId":"p","apiKey":"AIzaKEY"})", "AIzaKEY"},
        {R"({"apiKey":5})", ""},
        {R"(["apiKey"])", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        Config config = addresses();
        config.firebase_config = c.text;
        EXPECT_EQ(config.api_key(), c.key) << c.text;
    }
    Config no_base;
    no_base.firebase_config = R"({"apiKey":"AIzaKEY"})";
    EXPECT_EQ(no_base.api_key(), "") << "a key without service addresses is not configured";
}

// The "installed" object is used when it is an object; with "installed":"x" the lookup falls back
// to the root. The client id is required, while a missing or non-string secret, such as 7, becomes
// an empty string and the client still counts as found.
TEST(Config, GoogleClientFromInstalledOrRoot) {
    struct Case {
        const char* text;
        bool found;
        const char* id;
        const char* secret;
    } cases[] = {
        {R"({"installed":{"client_id":"cid","client_secret":"sec","project_id":"p"}})", true, "cid",
         "sec"},
        {R"({"client_id":"root"})", true, "root", ""},
        {R"({"installed":"x","client_id":"root","client_secret":7})", true, "root", ""},
        {R"({"installed":{"client_secret":"sec"}})", false, "", ""},
        {R"([1])", false, "", ""},
        {"{", false, "", ""},
    };
    for (const auto& c : cases) {
        Config config = addresses();
        config.google_client = c.text;
        auto client = config.google();
        ASSERT_EQ(client.has_value(), c.found) << c.text;
        // In the cases that expect no client the assertion above passes with an empty optional,
        // which must not be dereferenced.
        if (client) {
            EXPECT_EQ(client->first, c.id);
            EXPECT_EQ(client->second, c.secret);
        }
    }
}

TEST(Config, HostedPageMustBeHttps) {
    struct Case {
        const char* text;
        bool found;
    } cases[] = {
        {R"({"signIn":"https://sign.example/in"})", true},
        {R"({"signIn":"https://"})", true},
        {R"({"signIn":"https:/"})", false},
        {R"({"signIn":"http://sign.example/in"})", false},
        {R"({"signIn":1})", false},
        {"", false},
    };
    for (const auto& c : cases) {
        Config config;
        config.web_config = c.text;
        EXPECT_EQ(config.web_sign_in().has_value(), c.found) << c.text;
    }
}

// The API key alone drives firebase and email. Google needs the key and a client, and apple needs
// the key and a hosted page, which is why both are false in "no key" though their settings are
// present. appleWeb follows the hosted page by itself and stays true there.
TEST(AccountState, FlagsFollowTheConfiguration) {
    struct Case {
        const char* name;
        const char* firebase;
        const char* client;
        const char* web;
        const char* json;
    } cases[] = {
        {"default build", R"({"apiKey":"k"})", R"({"installed":{"client_id":"c"}})", "",
         R"({"firebase":true,"google":true,"apple":false,"appleWeb":false,"email":true,"user":null})"},
        {"hosted page", R"({"apiKey":"k"})", "", R"({"signIn":"https://h/x"})",
         R"({"firebase":true,"google":false,"apple":true,"appleWeb":true,"email":true,"user":null})"},
        {"no key", "", R"({"client_id":"c"})", R"({"signIn":"https://h/x"})",
         R"({"firebase":false,"google":false,"apple":false,"appleWeb":true,"email":false,"user":null})"},
    };
    for (const auto& c : cases) {
        Account::Parts parts;
        parts.config = addresses();
        parts.config.firebase_config = c.firebase;
        parts.config.google_client = c.client;
        parts.config.web_config = c.web;
        Account account(std::move(parts), {});
        EXPECT_EQ(to_json(account.state()).dump(), c.json) << c.name;
    }
}

// The text is compared, not the parsed value, because order is the point: a plain nlohmann::json
// object sorts its keys and would put email first.
TEST(AccountState, UserKeysInOrder) {
    User user{"u1", "a@b.c", "Ann", "https://p/x", "password"};
    EXPECT_EQ(
        to_json(user).dump(),
        R"({"uid":"u1","email":"a@b.c","name":"Ann","photo":"https://p/x","provider":"password"})");
}

// 18446744073709551615 is the largest 64-bit value and is kept; one more overflows and falls back
// to 3600. One leading plus is allowed, two are not, and a JSON number is refused even when it is
// valid. The "3600" case cannot tell parsing from the fallback, but "+120" and "30" can.
TEST(ReplyRules, LifetimeAcceptsDecimalTextOnly) {
    using nlohmann::json;
    struct Case {
        json value;
        std::uint64_t seconds;
    } cases[] = {
        {"3600", 3600},
        {"+120", 120},
        {"30", 30},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 3600},
        {"-5", 3600},
        {"", 3600},
        {"+", 3600},
        {"1e3", 3600},
        {"++1", 3600},
        {json(120), 3600},
        {json(nullptr), 3600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lifetime_seconds(c.value), c.seconds) << c.value.dump();
}

// The order of preference is error.message, then error_description, then error itself as a string,
// then the fixed "ERROR". A body that is null or lacks these members takes the last step and does
// not throw.
TEST(ReplyRules, ErrorTextPrefersTheServiceCode) {
    using nlohmann::json;
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"error":{"code":400,"message":"EMAIL_EXISTS"}})", "EMAIL_EXISTS"},
        {R"({"error":"invalid_grant","error_description":"Bad Request"})", "Bad Request"},
        {R"({"error":"invalid_grant"})", "invalid_grant"},
        {R"({"error":{"code":400}})", "ERROR"},
        {"{}", "ERROR"},
        {"null", "ERROR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_error(json::parse(c.body)), c.error) << c.body;
}

// A region is dropped unless it changes the page: pt-BR stays apart from pt, and Hant or HK select
// zh-tw. The old code "in" becomes "id", and languages without a page become "en". "fil" and "fi"
// differ in their results, so matching must be on the whole language code and not on a prefix.
TEST(WebLang, NormalisesPageLanguages) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"pt-BR", "pt-br"}, {"pt-PT", "pt"}, {"zh-Hans", "zh"}, {"zh-Hant", "zh-tw"},
        {"zh-HK", "zh-tw"}, {"fil", "fil"},  {"in", "id"},      {"de-AT", "de"},
        {"EN", "en"},       {"sv", "en"},    {"", "en"},        {"fi", "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web_lang(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quarlo::account
