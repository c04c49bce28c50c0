/*
 * Checks net::send against a FakeServer on the loopback address, from both ends: what the client
 * returned and what the server recorded. The handlers build their replies from the request alone
 * and capture nothing, so the server's threads can run them at the same time. Encoding and status
 * texts are checked by direct calls. The Tls fixture adds certificates, so that trust and host
 * name can fail separately.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "net/tests/fake_server.hpp"

namespace {

using namespace std::chrono_literals;
using net::ErrorKind;
using net::Request;
using net::testing::FakeServer;
using net::testing::Received;
using net::testing::Reply;

TEST(Http, SendsMethodPathHeadersAndBodyAndReadsTheAnswer) {
    FakeServer server([](const Received&) {
        Reply r;
        r.status = 201;
        r.body = R"({"ok":true})";
        r.headers = {{"X-Answer", "42"}};
        return r;
    });
    auto req = Request::post_json(server.base() + "/v1/token?key=abc", R"({"a":1})");
    req.headers.emplace_back("X-Client", "quarlo");
    auto res = net::send(req);
    ASSERT_TRUE(res.ok()) << res.error().description;
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"ok":true})");
    // Asked for in two spellings to show that response headers are found whatever their case.
    ASSERT_NE(res->header("x-answer"), nullptr);
    EXPECT_EQ(*res->header("X-ANSWER"), "42");

    const auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/v1/token");
    EXPECT_EQ(got[0].query, "key=abc");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].header("x-client"), "quarlo");
    // A client that sent Expect would wait for an interim 100 answer, which FakeServer does not
    // give.
    EXPECT_EQ(got[0].header("expect"), std::nullopt);
    EXPECT_EQ(got[0].header("user-agent"), std::nullopt);  // only callers that want one set it
    EXPECT_EQ(got[0].body, R"({"a":1})");
}

TEST(Http, FormBodyAndQueryAreFormEncodedInOrder) {
    FakeServer server([](const Received&) { return Reply{}; });
    auto req = Request::post_form(server.base() + "/token", {{"grant_type", "refresh_token"},
                                                             {"refresh_token", "a b&c=d/é"}});
    ASSERT_TRUE(net::send(req).ok());
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("content-type"), "application/x-www-form-urlencoded");
    // A space turns into "+", while "&" and "=" inside a value are escaped so that they cannot be
    // read as separators; "é" is two UTF-8 bytes, hence %C3%A9.
    EXPECT_EQ(got[0].body, "grant_type=refresh_token&refresh_token=a+b%26c%3Dd%2F%C3%A9");

    EXPECT_EQ(net::with_query("http://h/search", {{"q", "Saint-Étienne *"}, {"limit", "8"}}),
              "http://h/search?q=Saint-%C3%89tienne+*&limit=8");
    EXPECT_EQ(net::with_query("http://h/x", {}), "http://h/x");
    // Outside forms a space is %20 rather than "+", and "~" stays as it is.
    EXPECT_EQ(net::percent_encode("a b/c~"), "a%20b%2Fc~");
}

TEST(Http, StatusesComeBackAndRedirectsAreNotFollowed) {
    FakeServer server([](const Received& r) {
        Reply reply;
        if (r.path == "/moved") {
            reply.status = 302;
            reply.headers = {{"Location", "/elsewhere"}};
        } else {
            reply.status = 503;
            reply.body = "busy";
        }
        return reply;
    });
    auto moved = net::send(Request::get(server.base() + "/moved"));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->status, 302);
    // ok() only says that an answer arrived, so a 503 counts as a success here and the caller has
    // to look at status.
    auto busy = net::send(Request::get(server.base() + "/busy"));
    ASSERT_TRUE(busy.ok());
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->body, "busy");
    EXPECT_EQ(server.count(), 2u);  // "/elsewhere" was never asked for
}

TEST(Http, FailuresAreClassifiedAndNeverQuoteTheRequest) {
    FakeServer server([](const Received& r) {
        Reply reply;
        if (r.path == "/slow") reply.delay = 30s;  // cut short when the server stops
        if (r.path == "/big") reply.body.assign(5000, 'x');
        if (r.path == "/hangup") reply.hang_up = true;
        return reply;
    });
    // Part of the URL in the cases below, so a description that quoted the request would contain
    // SECRET.
    const std::string secret = "key=SECRET123";
    // kind and offline are the expected classification; reaches_server says whether the server
    // should have recorded the request, which separates a refusal before sending from a failure
    // afterwards.
    struct Case {
        std::string name;
        Request request;
        ErrorKind kind;
        bool offline;
        bool reaches_server;
    };
    auto with = [&](std::string url, auto&& change) {
        Request r = Request::get(std::move(url));
        change(r);
        return r;
    };
    auto none = [](Request&) {};
    // The ErrorKind::invalid cases must fail before anything is sent. A CR LF let through would
    // start a header line of its own, and a NUL could cut the value short.
    const std::vector<Case> cases = {
        {"closed port",
         Request::get("http://127.0.0.1:" + std::to_string(net::testing::closed_port()) + "/?" +
                      secret),
         ErrorKind::connect, true, false},
        {"time-out", with(server.base() + "/slow?" + secret, [](Request& r) { r.timeout = 200ms; }),
         ErrorKind::timeout, true, true},
        {"body over the cap",
         with(server.base() + "/big?" + secret, [](Request& r) { r.max_response = 4096; }),
         ErrorKind::too_large, false, true},
        {"connection closed without an answer", with(server.base() + "/hangup?" + secret, none),
         ErrorKind::other, false, true},
        {"CR LF in a header value",
         with(server.base() + "/?" + secret,
              [](Request& r) { r.headers.emplace_back("Accept-Language", "en\r\nX-Evil: 1"); }),
         ErrorKind::invalid, false, false},
        {"NUL in a header value",
         with(server.base() + "/?" + secret,
              [](Request& r) {
                  // The explicit length 5 keeps the NUL and what follows; built from the bare
                  // literal, the string would end at "ab".
                  r.headers.emplace_back("X-Goog-Api-Key", std::string("ab\0cd", 5));
              }),
         ErrorKind::invalid, false, false},
        {"colon in a header name",
         with(server.base() + "/?" + secret,
              [](Request& r) { r.headers.emplace_back("X-A: b", "c"); }),
         ErrorKind::invalid, false, false},
        {"scheme other than http", Request::get("file:///etc/passwd?" + secret), ErrorKind::invalid,
         false, false},
    };
    for (const auto& c : cases) {
        // One server handles the cases in turn and its count keeps growing, so only the change
        // during this case tells whether it was reached.
        const size_t before = server.count();
        auto res = net::send(c.request);
        ASSERT_FALSE(res.ok()) << c.name;
        EXPECT_EQ(res.error().kind, c.kind) << c.name << ": " << res.error().description;
        EXPECT_EQ(res.error().offline(), c.offline) << c.name;
        EXPECT_FALSE(res.error().description.empty()) << c.name;
        EXPECT_EQ(res.error().description.find("SECRET"), std::string::npos) << c.name;
        EXPECT_EQ(res.error().description.find("127.0.0.1"), std::string::npos) << c.name;
        EXPECT_EQ(net::offline_text(res.error()), "OFFLINE: " + res.error().description);
        EXPECT_EQ(server.count() > before, c.reaches_server) << c.name;
    }
}

TEST(Http, ABodyExactlyAtTheCapIsKept) {
    FakeServer server([](const Received&) {
        Reply r;
        // 4096 equals max_response, so the limit is inclusive; the 5000-byte case above covers the
        // other side.
        r.body.assign(4096, 'x');
        return r;
    });
    auto req = Request::get(server.base() + "/");
    req.max_response = 4096;
    auto res = net::send(req);
    ASSERT_TRUE(res.ok()) << res.error().description;
    EXPECT_EQ(res->body.size(), 4096u);
}

TEST(Http, StatusTextsCarryTheStandardPhrase) {
    EXPECT_EQ(net::status_text(500), "HTTP 500 Internal Server Error");
    EXPECT_EQ(net::status_text(502), "HTTP 502 Bad Gateway");
    EXPECT_EQ(net::status_text(429), "HTTP 429 Too Many Requests");
    // A code without a standard phrase gives the number alone, with no trailing space.
    EXPECT_EQ(net::status_text(599), "HTTP 599");
}

// Self-signed certificates made by the openssl tool in a fresh folder.
class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("quarlo-http-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // One certificate matches the address the server listens on, the other names a host that
        // no test connects to.
        make("loopback", "IP:127.0.0.1");
        make("other", "DNS:other.invalid");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Needs the openssl tool on the path. -nodes leaves the key unencrypted so the server can load
    // it without a passphrase. san and the folder go into a shell command as they are, so they
    // must hold no spaces.
    void make(const std::string& name, const std::string& san) {
        const auto base = (dir_ / name).string();
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test"
            " -addext subjectAltName=" +
            san + " -keyout " + base + ".key -out " + base + ".pem >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::string pem(const std::string& name) const { return (dir_ / (name + ".pem")).string(); }
    std::string key(const std::string& name) const { return (dir_ / (name + ".key")).string(); }

    std::filesystem::path dir_;
};

TEST_F(Tls, AnUntrustedPeerIsRefusedAndATrustedOneAccepted) {
    FakeServer server([](const Received&) { return Reply{}; }, pem("loopback"), key("loopback"));
    auto plain = net::send(Request::get(server.base() + "/"));
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().kind, ErrorKind::tls) << plain.error().description;
    // The handshake failed before any request was sent, so nothing was recorded.
    EXPECT_EQ(server.count(), 0u);

    auto trusted = Request::get(server.base() + "/");
    // The certificate is self-signed, so it serves as its own authority.
    trusted.ca_file = pem("loopback");
    auto ok = net::send(trusted);
    ASSERT_TRUE(ok.ok()) << ok.error().description;
    EXPECT_EQ(ok->status, 200);
}

TEST_F(Tls, ATrustedCertificateForAnotherHostIsRefused) {
    FakeServer server([](const Received&) { return Reply{}; }, pem("other"), key("other"));
    auto req = Request::get(server.base() + "/");
    // Trust is granted, which leaves the name as the reason to refuse: the certificate is for
    // other.invalid, the URL says 127.0.0.1.
    req.ca_file = pem("other");
    auto res = net::send(req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::tls) << res.error().description;
    EXPECT_EQ(server.count(), 0u);
}

}  // namespace
