// The identity calls and the account commands against a loopback fake of the services.
#include "../../../exif-core/tests/image_fixtures.hpp"
#include "account/commands.hpp"
#include "fake_identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quarlo::account {
namespace {

namespace fs = std::filesystem;
using testing::BrowserStub;
using testing::FakeIdentity;
using testing::kApiKey;

// Fixes the name prefix, so the fixture can hold the directory as a plain member without
// constructor arguments.
struct TempDir : fixtures::TempDir {
    TempDir() : fixtures::TempDir("quarlo-acct-") {}
};

using fixtures::slurp;

// Folds a command result into one string, so a single comparison covers all three outcomes:
// "error:" plus the text, "signed out" when the user is null, or else the uid.
std::string user_of(const CommandResult& r) {
    if (!r.ok()) return "error:" + r.error();
    const auto& user = r.value()["user"];
    return user.is_null() ? "signed out" : user["uid"].get<std::string>();
}

// The browser stub is built from the fake, so the fake must stay declared before it. Accounts are
// locals of the tests and are gone before these members are destroyed.
struct AccountFixture : ::testing::Test {
    FakeIdentity fake;
    BrowserStub browser{fake};
    TempDir dir;
    // Must name the file the account writes below the directory that make() passes; the tests read
    // it, plant records in it and check that it is gone.
    fs::path vault_file() const { return dir.path / "quarlo" / "session.dev.json"; }

    // Uses the real transport, so requests pass through the actual HTTP code to the fake. Accounts
    // made in one test share the directory, so a later one finds the vault an earlier one left.
    std::unique_ptr<Account> make(Config config, ReceiverLimits limits = {}) {
        Account::Parts parts;
        parts.config = std::move(config);
        parts.transport = https_transport();
        parts.opener = browser.opener();
        parts.limits = limits;
        return std::make_unique<Account>(std::move(parts), dir.path / "quarlo");
    }
    std::unique_ptr<Account> make() { return make(fake.config()); }

    void SetUp() override {
        // The fields are uid, email, password, name, photo and provider. Only Ann has a password;
        // the other two sign in through the browser.
        fake.add({"u-ann", "ann@example.com", "correct horse", "Ann", "https://p/ann=s96-c",
                  "password"});
        fake.add({"g-uid", "gina@example.com", "", "Gina", "", "google.com"});
        fake.add({"apple-uid", "apu@example.com", "", "Apu", "", "apple.com"});
    }
};

// The address is passed with blanks and a line feed around it, and the expected body shows that it
// is trimmed before sending. Whole strings are compared, so the order of the keys is pinned along
// with their values.
TEST_F(AccountFixture, EmailSignInSendsTheExactBodyAndSavesOnlyTheRefreshToken) {
    auto account = make();
    auto state = account_email(*account, "  ann@example.com\n", "correct horse", false);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->dump(),
              R"({"firebase":true,"google":true,"apple":true,"appleWeb":true,"email":true,)"
              R"("user":{"uid":"u-ann","email":"ann@example.com","name":"Ann",)"
              R"("photo":"https://p/ann=s96-c","provider":"password"}})");
    auto sent = fake.requests_to("/v1/accounts:signInWithPassword");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, std::string("key=") + kApiKey);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].body,
              R"({"email":"ann@example.com","password":"correct horse","returnSecureToken":true})");
    // An exact match also proves what is absent: neither the password nor the ID token reaches the
    // disk.
    EXPECT_EQ(slurp(vault_file()),
              R"({"provider":"password","refreshToken":"rt-u-ann","uid":"u-ann"})");
    struct stat st {};
    ASSERT_EQ(::stat(vault_file().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits, so this demands read and write
    // for the owner and nothing for anybody else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Error texts are compared whole, so the explanation after the colon in the weak password case has
// to survive too. An address of blanks counts as missing once it is trimmed.
TEST_F(AccountFixture, EmailErrorsPassTheServiceCodesThrough) {
    auto account = make();
    struct Case {
        const char* email;
        const char* password;
        bool create;
        const char* error;
    } cases[] = {
        {"ann@example.com", "wrong", false, "INVALID_LOGIN_CREDENTIALS"},
        {"nobody@example.com", "whatever", false, "INVALID_LOGIN_CREDENTIALS"},
        {"ann@example.com", "long enough", true, "EMAIL_EXISTS"},
        {"new@example.com", "123", true,
         "WEAK_PASSWORD : Password should be at least 6 characters"},
        {"   ", "x", false, "MISSING_EMAIL"},
    };
    for (const auto& c : cases) {
        auto r = account_email(*account, c.email, c.password, c.create);
        ASSERT_FALSE(r.ok()) << c.email;
        EXPECT_EQ(r.error(), c.error);
    }
    // Checked after all the failures together: none of them may leave a user in memory or a record
    // on disk.
    EXPECT_FALSE(account->user().has_value());
    EXPECT_FALSE(fs::exists(vault_file()));

    // Six characters are just enough, where "123" was refused above; the same account object still
    // works after five errors.
    auto created = account_email(*account, "new@example.com", "123456", true);
    EXPECT_EQ(user_of(created), "u-new@example.com");
}

// Covers three refusals: a configuration with nothing in it, a provider name that is not known,
// and a configuration that lacks just the part one provider needs.
TEST_F(AccountFixture, NotConfiguredBuildsAndUnknownProviders) {
    Config empty;
    auto bare = make(empty);
    EXPECT_EQ(user_of(account_email(*bare, "a@b.c", "pw", false)), "error:NOT_CONFIGURED");
    EXPECT_EQ(user_of(account_sign_in(*bare, "google.com", std::nullopt)), "error:NOT_CONFIGURED");
    EXPECT_EQ(user_of(account_sign_in(*bare, "apple.com", "en")), "error:NOT_CONFIGURED");
    EXPECT_FALSE(account_reset_password(*bare, "a@b.c", std::nullopt).ok());

    auto account = make();
    // Provider names are matched in full, so "google" is not accepted for "google.com".
    EXPECT_EQ(user_of(account_sign_in(*account, "google", std::nullopt)), "error:UNKNOWN_PROVIDER");
    Config no_page = fake.config();
    // Apple needs the web configuration and Google its client; clearing both leaves the rest of
    // the configuration in place.
    no_page.web_config.clear();
    no_page.google_client.clear();
    auto partial = make(no_page);
    EXPECT_EQ(user_of(account_sign_in(*partial, "apple.com", "en")), "error:NOT_CONFIGURED");
    EXPECT_EQ(user_of(account_sign_in(*partial, "google.com", "en")), "error:NOT_CONFIGURED");
    // The refusals must come before any side effect: the fake saw no request and no browser was
    // opened.
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(browser.opened.empty());
}

// Checks the language in three forms: given, left out and malformed. The address is trimmed here
// as it is for the sign-in.
TEST_F(AccountFixture, ResetPasswordSendsTheLanguageHeaderUnchanged) {
    auto account = make();
    auto r = account_reset_password(*account, " ann@example.com ", "pt-BR");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto sent = fake.requests_to("/v1/accounts:sendOobCode");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-firebase-locale"), "pt-BR");
    EXPECT_EQ(sent[0].body, R"({"email":"ann@example.com","requestType":"PASSWORD_RESET"})");

    auto missing = account_reset_password(*account, "nobody@example.com", std::nullopt);
    EXPECT_EQ(missing.error(), "EMAIL_NOT_FOUND");
    // Without a language the header falls back to "en". The request was sent although the service
    // refused the address, so it counts as the second one below.
    EXPECT_EQ(fake.requests_to("/v1/accounts:sendOobCode").back().header("x-firebase-locale"),
              "en");

    // A language that would smuggle a header is refused before anything is sent.
    auto smuggled = account_reset_password(*account, "ann@example.com", "en\r\nX-Evil: 1");
    EXPECT_FALSE(smuggled.ok());
    // Still the two requests from above, so the refused language caused no third.
    EXPECT_EQ(fake.requests_to("/v1/accounts:sendOobCode").size(), 2u);
}

// Sign-in replies that arrive without a transport error but lack what a session needs must leave
// the account signed out.
TEST_F(AccountFixture, ReplyShapesTheSignInDoesNotAccept) {
    auto account = make();
    fake.non_json_sign_in = true;
    // A 2xx body that is not JSON counts as null: there is no user id in it.
    EXPECT_EQ(user_of(account_email(*account, "ann@example.com", "correct horse", false)),
              "error:NO_USER");
    EXPECT_FALSE(account->user().has_value());

    // Adopting replies directly: the user id is checked before the token.
    using nlohmann::json;
    // The first reply has a token but no user id, the second an id but no token; a null reply
    // lacks both and reports the user id, which shows the order of the checks.
    EXPECT_EQ(account->adopt(json{{"idToken", "t"}}, "", "password", {}).error(), "NO_USER");
    EXPECT_EQ(account->adopt(json{{"localId", "u"}}, "", "password", {}).error(), "NO_TOKEN");
    EXPECT_EQ(account->adopt(json(nullptr), "", "password", {}).error(), "NO_USER");
    EXPECT_FALSE(account->user().has_value());
}

// The API key is sent in the query, so an error text that quoted the full URL would give it away.
// The password must not show up either.
TEST_F(AccountFixture, OfflineErrorsNameTheFailureButNotTheKey) {
    Config down = fake.config();
    // Both addresses point at a port where nothing listens, so the connection itself fails and no
    // service code is involved.
    std::string closed = "http://127.0.0.1:" + std::to_string(net::testing::closed_port());
    down.identity_base = closed + "/v1";
    down.token_endpoint = closed + "/v1/token";
    auto account = make(down);
    auto r = account_email(*account, "ann@example.com", "correct horse", false);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().rfind("OFFLINE: ", 0), 0u) << r.error();
    EXPECT_EQ(r.error().find(kApiKey), std::string::npos);
    EXPECT_EQ(r.error().find("correct horse"), std::string::npos);
}

// Follows one session through two renewals. Renewing keeps the provider but drops the Google
// access token, which came with the browser sign-in and is not part of the refresh reply.
TEST_F(AccountFixture, ExpiredIdTokenIsRenewedAndTheAccessTokenDropped) {
    fake.expires_in = "30";  // under a minute: expired at once
    auto account = make();
    ASSERT_TRUE(account_sign_in(*account, "google.com", std::nullopt).ok());
    EXPECT_EQ(account->access_token(), "ya29.access");
    auto token = account->id_token();
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(fake.requests_to("/v1/token").size(), 1u);
    EXPECT_EQ(fake.requests_to("/v1/token")[0].body,
              "grant_type=refresh_token&refresh_token=rt-g-uid");
    EXPECT_EQ(account->user()->provider, "google.com");
    EXPECT_FALSE(account->access_token().has_value());

    // The token from the first renewal also lasted only 30 seconds, so the next call has to renew
    // again. The leading plus sign must be accepted as part of the number.
    fake.expires_in = "+7200";
    ASSERT_TRUE(account->id_token().ok());  // renewed once more, now valid for two hours
    ASSERT_TRUE(account->id_token().ok());
    // Three calls for the token made two renewals: the last call was served from the one still
    // valid.
    EXPECT_EQ(fake.requests_to("/v1/token").size(), 2u);
}

// Each block plants a vault file and starts a new account on it, as a new run of the program
// would. The directory is made by hand because ofstream does not create it.
TEST_F(AccountFixture, RestoreRunsOnceAndKeepsTheVaultOnlyWhenOffline) {
    fs::create_directories(vault_file().parent_path());
    // The empty provider stands for a record that does not know it yet, so the restore has to find
    // it out.
    const std::string record = R"({"provider":"","refreshToken":"rt-apple-uid","uid":"apple-uid"})";
    {
        // The unnamed stream is closed at the end of this statement, so the record is fully
        // written before the account reads it.
        std::ofstream(vault_file()) << record;
        auto account = make();
        EXPECT_EQ(user_of(account_peek(*account)), "signed out") << "peek never restores";
        EXPECT_EQ(user_of(account_state(*account)), "apple-uid");
        EXPECT_EQ(account->user()->provider, "apple.com") << "taken from the lookup";
        EXPECT_EQ(user_of(account_state(*account)), "apple-uid");
        // The second state call made no further token request, so the restore ran just once.
        EXPECT_EQ(fake.requests_to("/v1/token").size(), 1u);
        // The record changed (the provider is now known) and was saved again.
        EXPECT_EQ(slurp(vault_file()),
                  R"({"provider":"apple.com","refreshToken":"rt-apple-uid","uid":"apple-uid"})");
    }
    {
        std::ofstream(vault_file()) << record;
        Config down = fake.config();
        std::string closed = "http://127.0.0.1:" + std::to_string(net::testing::closed_port());
        // Only the token address is cut off, which is enough to stop the restore at its first
        // request.
        down.token_endpoint = closed + "/v1/token";
        auto account = make(down);
        EXPECT_EQ(user_of(account_state(*account)), "signed out");
        EXPECT_EQ(slurp(vault_file()), record) << "kept for the next run";
        EXPECT_EQ(user_of(account_state(*account)), "signed out");
    }
    {
        // The service answers here but does not accept the refresh token. Unlike being offline,
        // that is final, so the file goes.
        std::ofstream(vault_file())
            << R"({"provider":"apple.com","refreshToken":"revoked","uid":"x"})";
        auto account = make();
        EXPECT_EQ(user_of(account_state(*account)), "signed out");
        EXPECT_FALSE(fs::exists(vault_file())) << "a rejected record is removed";
    }
    {
        std::ofstream(vault_file()) << "not json";
        auto before = fake.requests().size();
        auto account = make();
        EXPECT_EQ(user_of(account_state(*account)), "signed out");
        EXPECT_EQ(slurp(vault_file()), "not json");
        // A vault that cannot be parsed leads to no request and, unlike a rejected record, is left
        // as it was.
        EXPECT_EQ(fake.requests().size(), before);
    }
}

// A reply nested hundreds of thousands of levels deep (some 400 KB) is no reply of the service;
// building or copying such a value recursively overflows the stack, also during the start-up
// restore. Each case must end with an ordinary error, and the account still signs in afterwards.
TEST_F(AccountFixture, DeeplyNestedRepliesFailCleanlyAndLaterCallsStillWork) {
    struct Hostile {
        std::string path;  // the call answered with the hostile body
        long status;
        std::string body;
    };
    // The transport below captures this by reference, so assigning it changes the replies of
    // accounts that already exist. It must therefore outlive them, which its place before the
    // account ensures.
    std::optional<Hostile> hostile;
    const Transport transport =
        [&, real = https_transport()](
            const HttpRequest& r) -> exif_core::Result<HttpReply, std::string> {
        // Matches on a part of the URL; calls that do not match go through the real transport to
        // the fake, so one step of a longer exchange can be spoiled alone.
        if (hostile && r.url.find(hostile->path) != std::string::npos)
            return HttpReply{hostile->status, hostile->body};
        return real(r);
    };
    // Built by hand because make() would install the plain transport.
    Account::Parts parts;
    parts.config = fake.config();
    parts.transport = transport;
    parts.opener = browser.opener();
    auto account = std::make_unique<Account>(std::move(parts), dir.path / "quarlo");

    const std::string arrays = fixtures::nested_json(200000);
    const std::string objects = fixtures::nested_json(200000, "users");
    // The outer object and its list look like a proper lookup answer; only the user record inside
    // is too deep, so the check on the top level alone would not catch it.
    const std::string users = R"({"users":[)" + fixtures::nested_json(200000, "users") + "]}";
    // A deep reply with status 200 ends like a body that is not JSON, without a user id. With
    // status 400 no service code can be read from it, so the general "ERROR" is expected.
    struct Case {
        const char* name;
        Hostile reply;
        const char* error;
    } sign_ins[] = {
        {"sign-in reply of arrays", {"signInWithPassword", 200, arrays}, "error:NO_USER"},
        {"sign-in reply of objects", {"signInWithPassword", 200, objects}, "error:NO_USER"},
        {"error reply", {"signInWithPassword", 400, objects}, "error:ERROR"},
    };
    for (const auto& c : sign_ins) {
        hostile = c.reply;
        EXPECT_EQ(user_of(account_email(*account, "ann@example.com", "correct horse", false)),
                  c.error)
            << c.name;
    }

    // The session restore at start-up: a lookup answer whose user record is the deep part, then
    // a vault record that is itself nested too deep.
    fs::create_directories(vault_file().parent_path());
    const std::string record = R"({"provider":"","refreshToken":"rt-apple-uid","uid":"apple-uid"})";
    // The last case spoils no reply, since "nothing" is not part of a URL used here; its deep
    // value is the vault file itself.
    const std::pair<Hostile, std::string> restores[] = {
        {{"accounts:lookup", 200, users}, record},
        {{"/v1/token", 200, arrays}, record},
        {{"nothing", 200, ""}, fixtures::nested_json(200000, "users")},
    };
    for (const auto& [reply, vault] : restores) {
        hostile = reply;
        // Written anew for each case, because the restore before it may have changed or removed
        // the file.
        std::ofstream(vault_file()) << vault;
        // A fresh account is needed per case, since the restore runs only once in each. No opener
        // is set, as a restore does not use the browser.
        Account::Parts fresh;
        fresh.config = fake.config();
        fresh.transport = transport;
        Account restoring(std::move(fresh), dir.path / "quarlo");
        EXPECT_EQ(user_of(account_state(restoring)), "signed out") << reply.path;
    }

    // From here on the fake answers again, and the account that received the deep replies must
    // sign in normally.
    hostile.reset();
    EXPECT_EQ(user_of(account_email(*account, "ann@example.com", "correct horse", false)), "u-ann");
}

// Sign-out has to work from the disk as well as from memory: first with no session and an
// unreadable vault, then with a real session.
TEST_F(AccountFixture, SignOutForgetsTheSessionAndTheVaultWithoutCallingOut) {
    auto account = make();
    fs::create_directories(vault_file().parent_path());
    std::ofstream(vault_file()) << "left over";
    EXPECT_EQ(user_of(account_sign_out(*account)), "signed out");
    EXPECT_FALSE(fs::exists(vault_file()));

    ASSERT_TRUE(account_email(*account, "ann@example.com", "correct horse", false).ok());
    auto before = fake.requests().size();
    EXPECT_EQ(user_of(account_sign_out(*account)), "signed out");
    // The count is unchanged, so signing out works without a connection.
    EXPECT_EQ(fake.requests().size(), before);
    EXPECT_FALSE(fs::exists(vault_file()));
}

// A Google account holds a grant besides the user record. Deleting it must remove the user and
// revoke the grant with the access token, exactly once; with nobody signed in, there is nothing to
// delete.
TEST_F(AccountFixture, DeleteWithARecentSignInRevokesTheGoogleGrant) {
    auto account = make();
    EXPECT_EQ(user_of(account_delete(*account, std::nullopt, std::nullopt)), "error:SIGNED_OUT");
    ASSERT_TRUE(account_sign_in(*account, "google.com", std::nullopt).ok());
    EXPECT_EQ(user_of(account_delete(*account, std::nullopt, std::nullopt)), "signed out");
    EXPECT_FALSE(fake.exists("g-uid"));
    auto revoked = fake.requests_to("/revoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].body, "token=ya29.access");
    EXPECT_FALSE(fs::exists(vault_file()));
}

// Once a fresh sign-in is demanded, the password decides: none asks for it, a wrong one passes on
// the service's error, and the right one signs in again and deletes.
TEST_F(AccountFixture, DeleteOfAnOldEmailSignInNeedsThePassword) {
    auto account = make();
    ASSERT_TRUE(account_email(*account, "ann@example.com", "correct horse", false).ok());
    fake.require_fresh_sign_in();

    EXPECT_EQ(user_of(account_delete(*account, "en", std::nullopt)), "error:NEEDS_PASSWORD");
    EXPECT_TRUE(fake.exists("u-ann"));
    // This error, and not "SIGNED_OUT", shows that the session survived the first refusal, so the
    // user can simply try again.
    EXPECT_EQ(user_of(account_delete(*account, "en", "wrong")), "error:INVALID_LOGIN_CREDENTIALS");
    EXPECT_TRUE(fake.exists("u-ann"));
    EXPECT_EQ(user_of(account_delete(*account, "en", "correct horse")), "signed out");
    EXPECT_FALSE(fake.exists("u-ann"));
    EXPECT_TRUE(fake.requests_to("/revoke").empty()) << "no Google grant to revoke";
}

// Apple has no password to ask for, so the deletion opens the browser by itself and goes on after
// the new sign-in.
TEST_F(AccountFixture, DeleteOfAnOldAppleSignInSignsInThroughTheBrowserAgain) {
    auto account = make();
    ASSERT_TRUE(account_sign_in(*account, "apple.com", "de").ok());
    fake.require_fresh_sign_in();
    EXPECT_EQ(user_of(account_delete(*account, "fr", std::nullopt)), "signed out");
    // The first sign-in used "de", so finding "fr" proves that the browser was opened again, in
    // the language given to the deletion.
    EXPECT_NE(browser.opened.find("&lang=fr"), std::string::npos) << browser.opened;
    EXPECT_FALSE(fake.exists("apple-uid"));
}

}  // namespace
}  // namespace quarlo::account
