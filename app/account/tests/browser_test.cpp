// Browser sign-ins end to end: the stub plays the browser against the real loopback receiver and
// the fake plays the identity services.
#include "account/commands.hpp"
#include "fake_identity.hpp"
#include "net/http.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

namespace quarlo::account {
namespace {

namespace fs = std::filesystem;
using testing::BrowserStub;
using testing::FakeIdentity;
using namespace std::chrono_literals;

// Member order matters here: `browser` holds a reference to `fake`, so it is declared after it and
// destroyed before it, which joins the browser threads while the fake is still alive.
struct BrowserFixture : ::testing::Test {
    FakeIdentity fake;
    BrowserStub browser{fake};
    fs::path dir;
    // Atomic because the runner is called on whichever thread runs the sign-in, and the cancel
    // test runs it off the test's own thread.
    std::atomic<int> blocking_runs{0};

    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters in place, so the template has
        // to be a mutable string and not a literal.
        std::string tmpl = (fs::temp_directory_path() / "quarlo-browser-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        // The provider fields decide who signs in: the fake answers a Google identity token with
        // the first person whose provider is google.com, while the hosted page stub hands out the
        // refresh token of apple-uid. The empty strings are the unused password and, for Apple,
        // the missing name and photo.
        fake.add({"g-uid", "gina@example.com", "", "Gina", "https://lh3/p=s96-c", "google.com"});
        fake.add({"apple-uid", "apu@example.com", "", "", "", "apple.com"});
    }
    void TearDown() override { fs::remove_all(dir); }

    // The opener and the blocking runner both keep pointers into the fixture, so an account made
    // here must end before the fixture does. Each test holds it in a local variable for that
    // reason.
    std::unique_ptr<Account> make(ReceiverLimits limits = {}) {
        Account::Parts parts;
        parts.config = fake.config();
        parts.transport = https_transport();
        parts.opener = browser.opener();
        parts.limits = limits;
        // Stands in for the runtime's blocking pool: the wait runs on a thread of its own.
        parts.blocking = [this](std::function<WaitResult()> job) {
            ++blocking_runs;
            // get() makes the call synchronous for the sign-in even though the job runs elsewhere,
            // and it would rethrow an exception from the job here.
            return std::async(std::launch::async, std::move(job)).get();
        };
        return std::make_unique<Account>(std::move(parts), dir);
    }
};

TEST_F(BrowserFixture, GoogleSignInWithPkceAndTheVaultAfterwards) {
    auto account = make();
    auto state = account_sign_in(*account, "google.com", "de");
    ASSERT_TRUE(state.ok()) << state.error();
    // The sign-in can return before the browser thread has read its reply. Joining it first makes
    // `page` complete and readable from this thread.
    browser.finish();
    EXPECT_EQ(state->at("user").dump(),
              R"({"uid":"g-uid","email":"gina@example.com","name":"Gina",)"
              R"("photo":"https://lh3/p=s96-c","provider":"google.com"})");

    // The authorization address, parameter by parameter and in order.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(browser.port);
    // Dressing the address as a request line lets parse_request_line split and decode the query,
    // so the pairs can be checked by position as well as by name.
    auto q = parse_request_line("GET " + browser.opened + " HTTP/1.1");
    ASSERT_EQ(q.size(), 8u) << browser.opened;
    std::vector<std::string> names;
    for (auto& [k, v] : q)
        names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type",
                                               "scope", "code_challenge", "code_challenge_method",
                                               "state", "prompt"}));
    // rfind with position 0 can only match at the very start, so this is a prefix test. The port
    // that follows the prefix changes from run to run.
    EXPECT_EQ(browser.opened.rfind(fake.base() + "/o/oauth2/v2/auth?client_id=cid.apps.example&"
                                                 "redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                                   0),
              0u)
        << browser.opened;
    EXPECT_NE(browser.opened.find("&response_type=code&scope=openid%20email%20profile&"),
              std::string::npos);
    // A SHA-256 digest is 32 bytes, or 256 bits. Unpadded base64url carries 6 bits a character, so
    // the challenge takes 43 characters.
    EXPECT_EQ(BrowserStub::get(q, "code_challenge").size(), 43u);
    EXPECT_EQ(BrowserStub::get(q, "state").size(), 22u);
    EXPECT_EQ(BrowserStub::get(q, "code_challenge_method"), "S256");
    EXPECT_EQ(BrowserStub::get(q, "prompt"), "select_account");

    // The code exchange (the fake checked the verifier against the challenge).
    auto exchange = fake.requests_to("/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].header("content-type"), "application/x-www-form-urlencoded");
    // The form body goes behind "/?" so that the same parser reads it. The verifier differs on
    // each run, so it is taken from the request and spliced into the expected text below.
    auto fields = parse_request_line("POST /?" + exchange[0].body + " HTTP/1.1");
    std::string verifier = BrowserStub::get(fields, "code_verifier");
    EXPECT_EQ(verifier.size(), 43u);
    // Comparing the raw body fixes both field order and encoding: the code reached the receiver as
    // 4%2F0Ab-code, was decoded to 4/0Ab-code and has to be encoded again here.
    EXPECT_EQ(exchange[0].body,
              "client_id=cid.apps.example&client_secret=client-secret-1&"
              "code=4%2F0Ab-code&code_verifier=" +
                  verifier +
                  "&grant_type=authorization_code&redirect_uri=" + net::form_encode(redirect));

    auto idp = fake.requests_to("/v1/accounts:signInWithIdp");
    // The google-idt value in the body is the id_token the fake returned from /token, so this
    // request shows that the result of the exchange was carried into the account API.
    ASSERT_EQ(idp.size(), 1u);
    EXPECT_EQ(
        idp[0].body,
        R"({"postBody":"id_token=google-idt&providerId=google.com",)"
        R"("requestUri":"http://localhost","returnIdpCredential":true,"returnSecureToken":true})");

    // The browser saw the closing page; the vault holds only the refresh token, owner-only.
    ASSERT_TRUE(browser.page.has_value());
    // `page` is the whole HTTP reply, status line and headers included, so the closing page is
    // searched for in it and not compared with it.
    EXPECT_NE(browser.page->find(std::string(DONE_PAGE)), std::string::npos);
    auto file = dir / "session.dev.json";
    std::ifstream in(file);
    std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, R"({"provider":"google.com","refreshToken":"rt-g-uid","uid":"g-uid"})");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode but keeps setuid, setgid and sticky, so an
    // extra bit of those would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The access token from the /token reply is held by the account object alone; the exact file
    // content above has no place for it.
    EXPECT_EQ(account->access_token(), "ya29.access");
    EXPECT_EQ(blocking_runs, 1) << "the loopback wait ran on the blocking runner";
}

// On this path the redirect carries a refresh token in place of a code. The account trades it at
// /v1/token for an ID token, so there is one renewal and no code exchange.
TEST_F(BrowserFixture, HostedPageSignInRenewsTheRefreshTokenItHandsBack) {
    auto account = make();
    auto state = account_sign_in(*account, "apple.com", "pt-BR");
    ASSERT_TRUE(state.ok()) << state.error();
    browser.finish();
    EXPECT_EQ(account->user()->uid, "apple-uid");
    EXPECT_EQ(account->user()->provider, "apple.com");
    EXPECT_EQ(browser.opened.rfind(std::string(testing::kHostedPage) + "#provider=apple.com&port=" +
                                       std::to_string(browser.port) + "&state=",
                                   0),
              0u)
        << browser.opened;
    // The suffix "&lang=pt-br" is 11 characters long. It also shows the language being lowercased
    // from "pt-BR" on its way to the page.
    EXPECT_EQ(browser.opened.substr(browser.opened.size() - 11), "&lang=pt-br");
    ASSERT_EQ(fake.requests_to("/v1/token").size(), 1u);
    EXPECT_EQ(fake.requests_to("/v1/token")[0].body,
              "grant_type=refresh_token&refresh_token=rt-apple-uid");
}

// The third case shows the order of checks: the redirect says access_denied, yet without a state
// it counts as a mismatch and not as the user's refusal. Only a denial with the right state
// becomes CANCELLED.
TEST_F(BrowserFixture, RefusedOrForgedRedirectsLeaveTheSessionAlone) {
    struct Case {
        BrowserStub::Does does;
        const char* error;
    } cases[] = {
        {BrowserStub::Does::WrongState, "STATE_MISMATCH"},
        {BrowserStub::Does::Deny, "CANCELLED"},
        {BrowserStub::Does::DenyWithoutState, "STATE_MISMATCH"},
    };
    for (const char* provider : {"google.com", "apple.com"}) {
        for (const auto& c : cases) {
            auto account = make();
            browser.does = c.does;
            auto r = account_sign_in(*account, provider, std::nullopt);
            // Besides ending the thread, this makes `page` belong to the current case, as the stub
            // is shared by the six sign-ins and keeps the last reply.
            browser.finish();
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error) << provider;
            EXPECT_FALSE(account->user().has_value());
            ASSERT_TRUE(browser.page.has_value());
            // The browser gets an ordinary 200 page even when the sign-in fails; the error goes to
            // the caller alone.
            EXPECT_NE(browser.page->find("200 OK"), std::string::npos);
        }
    }
    // The stub only parses the authorization address and never fetches it, so a single request at
    // the fake would mean that a rejected redirect had gone on to a token or account call.
    EXPECT_TRUE(fake.requests().empty()) << "no token was exchanged";
}

TEST_F(BrowserFixture, CancelDuringTheWaitEndsIt) {
    auto account = make();
    browser.does = BrowserStub::Does::Nothing;
    (void)account_cancel(*account);  // a cancel before the browser opens is undone by the flow
    // The sign-in blocks until the wait ends, so it needs its own thread to leave this one free to
    // cancel.
    auto running = std::async(std::launch::async,
                              [&] { return account_sign_in(*account, "google.com", "en"); });
    // The flag is cleared once the browser is open; keep cancelling until the wait sees it.
    while (running.wait_for(20ms) != std::future_status::ready) {
        (void)account_cancel(*account);
    }
    // The future also orders memory between the threads: `browser.port` was written by the opener
    // on the other thread and is read below only after this point.
    auto r = running.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CANCELLED");
    // browser_get gives no value only if the connection fails. A listener that accepted and closed
    // at once would give an empty string, and the check would fail.
    EXPECT_FALSE(testing::browser_get(browser.port, "/?code=x").has_value())
        << "the listener is closed";
}

TEST_F(BrowserFixture, TimeoutClosesThePort) {
    ReceiverLimits limits;
    // With Does::Nothing no redirect ever arrives, so only this limit can end the wait. 300 ms
    // keeps the test short and still spans fifteen 20 ms ticks.
    limits.wait = 300ms;
    limits.tick = 20ms;
    auto account = make(limits);
    browser.does = BrowserStub::Does::Nothing;
    auto r = account_sign_in(*account, "google.com", "en");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "TIMEOUT");
    EXPECT_EQ(testing::connect_loopback(browser.port), -1);
}

// Built without make() because the opener has to fail. The opener's text must come through
// unchanged as the error of the sign-in.
TEST_F(BrowserFixture, OpenerFailureIsTheSignInsError) {
    Account::Parts parts;
    parts.config = fake.config();
    parts.transport = https_transport();
    parts.opener = [](const std::string&) -> Outcome {
        return exif_core::fail(std::string("no browser here"));
    };
    Account account(std::move(parts), dir);
    EXPECT_EQ(account_sign_in(account, "google.com", "en").error(), "no browser here");
}

}  // namespace
}  // namespace quarlo::account
