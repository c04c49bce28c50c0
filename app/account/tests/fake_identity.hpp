/*
 * Answers the account's HTTP requests from people held in memory and plays the user's browser
 * against the real receiver. The stub's opener parses the address the app opens, gives the
 * challenge and redirect to the fake through authorized(), and sends the redirect from a thread.
 * The account then trades the code at /token, where its verifier must match that challenge, and
 * signs in with the resulting identity token. Sign-ins issue ID tokens that lookup and delete
 * later resolve back to a person. Tests and the server use this state from different threads, so
 * people, tokens and challenge sit behind one mutex.
 */
#pragma once
// A loopback fake of the identity services (account API, token service, OAuth endpoints) and a
// browser stub that plays the user's side of a browser sign-in against the real receiver.
#include "account/account.hpp"
#include "account/pkce.hpp"
#include "account/receiver.hpp"
#include "loopback.hpp"
#include "net/tests/fake_server.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarlo::account::testing {

// These values are used on both sides: config() gives them to the account and handle() compares
// what comes back, so a setting that is dropped or altered on the way shows up as a refused
// request.
inline constexpr const char* kApiKey = "AIzaTestKey-0123456789";
inline constexpr const char* kClientId = "cid.apps.example";
inline constexpr const char* kClientSecret = "client-secret-1";
inline constexpr const char* kHostedPage = "https://signin.quarlo.invalid/";

using nlohmann::json;

class FakeIdentity {
  public:
    // Tests fill this by position, so the field order is part of its use; a new field belongs at
    // the end. People from an outside provider are added with an empty password.
    struct Person {
        std::string uid, email, password, name, photo, provider;
    };

    // Requests can arrive as soon as the server exists. Members are built in declaration order, so
    // with server_ last the mutex and the tables are ready before the first call to handle().
    FakeIdentity() : server_([this](const net::testing::Received& r) { return handle(r); }) {}

    std::string base() const { return server_.base(); }
    std::vector<net::testing::Received> requests() const { return server_.requests(); }
    // Compares the path alone, since the query is held apart in `query`. No match gives an empty
    // vector, which lets tests assert that a call was never made.
    std::vector<net::testing::Received> requests_to(const std::string& path) const {
        std::vector<net::testing::Received> out;
        for (auto& r : server_.requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }

    // Settings are given as JSON text so that the account's own parsing runs in these tests. The
    // two token addresses are different services: /v1/token renews a refresh token, and /token
    // exchanges an authorization code.
    Config config() const {
        Config c;
        c.firebase_config = std::string(R"({"projectId":"quarlo-test","apiKey":")") + kApiKey +
                            R"(","authDomain":"x"})";
        c.google_client = std::string(R"({"installed":{"client_id":")") + kClientId +
                          R"(","client_secret":")" + kClientSecret + R"(","project_id":"p"}})";
        c.web_config = std::string(R"({"signIn":")") + kHostedPage + R"("})";
        c.identity_base = base() + "/v1";
        c.token_endpoint = base() + "/v1/token";
        c.oauth_auth = base() + "/o/oauth2/v2/auth";
        c.oauth_token = base() + "/token";
        c.oauth_revoke = base() + "/revoke";
        return c;
    }

    void add(Person p) {
        std::lock_guard lock(m_);
        people_.push_back(std::move(p));
    }
    // Shows whether a deletion took effect, because the delete request is the only one that
    // removes a person.
    bool exists(const std::string& uid) {
        std::lock_guard lock(m_);
        for (auto& p : people_) {
            if (p.uid == uid) return true;
        }
        return false;
    }
    // ID tokens issued from now on are fresh; older ones are too old for deletion.
    void require_fresh_sign_in() {
        std::lock_guard lock(m_);
        // If three tokens have been issued, serial_ is 3 and the limit becomes 4: idt-3 is now too
        // old for deletion, and the next sign-in's idt-4 passes. Until this is called the limit is
        // 0 and every token is fresh.
        fresh_from_ = serial_ + 1;
    }
    // The challenge the browser carried to the authorization endpoint.
    void authorized(const std::string& challenge, const std::string& redirect) {
        std::lock_guard lock(m_);
        // One pair is kept and a later call overwrites it, so only the most recently opened
        // authorization address can complete its exchange.
        challenge_ = challenge;
        redirect_ = redirect;
    }
    // Text, as the account API sends it; lifetime_seconds reads decimal text only. Password,
    // provider and renewal replies share it, while /token sends its own number.
    std::string expires_in = "3600";
    std::string lookup_provider_override;  // what lookup reports as providerId when set
    // Applies to password sign-in only, and only after the password has matched: the reply is then
    // a 200 with HTML, so the status alone looks like success.
    bool non_json_sign_in = false;

  private:
    static net::testing::Reply reply(int status, std::string body,
                                     std::string type = "application/json") {
        net::testing::Reply r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = std::move(type);
        return r;
    }
    static net::testing::Reply ok(const json& j) { return reply(200, j.dump()); }
    static net::testing::Reply code(const std::string& message, int status = 400) {
        // nlohmann reads a braced list of pairs that start with a string as an object, so this
        // gives {"error":{"code":400,"message":"..."}}, the nested form from which reply_error
        // takes the message.
        return reply(status, json{{"error", {{"code", status}, {"message", message}}}}.dump());
    }

    // Caller holds m_.
    std::string issue(const std::string& uid) {
        // Counting before naming makes the first token idt-1. The serial only grows, so it also
        // serves as the token's age when freshness is checked.
        ++serial_;
        std::string token = "idt-" + std::to_string(serial_);
        tokens_[token] = {uid, serial_};
        return token;
    }
    // Returns a pointer into people_, valid only while m_ is held and until people_ changes.
    // `fresh` is written only for a known token, so the caller must set it beforehand. Entries in
    // tokens_ outlive a deletion, and the last return covers a token whose person is gone.
    Person* by_token(const std::string& token, bool* fresh = nullptr) {
        auto it = tokens_.find(token);
        if (it == tokens_.end()) return nullptr;
        if (fresh) *fresh = it->second.second >= fresh_from_;
        for (auto& p : people_) {
            if (p.uid == it->second.first) return &p;
        }
        return nullptr;
    }
    // Issues a new ID token on each call, so m_ must be held. The refresh token is derived from
    // the uid, which lets /v1/token recognise it without a table and lets tests predict it: g-uid
    // gets rt-g-uid.
    json sign_in_reply(const Person& p) {
        return {
            {"kind", "identitytoolkit#Reply"}, {"localId", p.uid},       {"email", p.email},
            {"displayName", p.name},           {"photoUrl", p.photo},    {"idToken", issue(p.uid)},
            {"refreshToken", "rt-" + p.uid},   {"expiresIn", expires_in}};
    }

    net::testing::Reply handle(const net::testing::Received& r) {
        // Held for the whole request, so each one sees and changes the state in one step. The
        // helpers below rely on it and must not lock again, because std::mutex is not recursive.
        std::lock_guard lock(m_);
        const bool keyed = r.query == std::string("key=") + kApiKey;
        // With exceptions off, a body that is not JSON gives a discarded value. That happens on
        // the token paths, whose bodies are forms; they read r.body and leave this value alone.
        auto body = json::parse(r.body, nullptr, false);
        if (r.path.rfind("/v1/accounts:", 0) == 0 && !keyed) return code("API_KEY_INVALID");
        if (r.path == "/v1/accounts:signUp" || r.path == "/v1/accounts:signInWithPassword") {
            std::string email = body.value("email", ""), password = body.value("password", "");
            if (email.empty()) return code("MISSING_EMAIL");
            Person* found = nullptr;
            for (auto& p : people_) {
                if (p.email == email) found = &p;
            }
            if (r.path == "/v1/accounts:signUp") {
                // Checked before the password length, so a taken address with a short password
                // reports EMAIL_EXISTS.
                if (found) return code("EMAIL_EXISTS");
                if (password.size() < 6) {
                    // The message has an explanation after the code, so a caller that compares the
                    // whole text with WEAK_PASSWORD would not match it.
                    return code("WEAK_PASSWORD : Password should be at least 6 characters");
                }
                people_.push_back({"u-" + email, email, password, "", "", "password"});
                return ok(sign_in_reply(people_.back()));
            }
            // An unknown address and a wrong password get the same answer, so the caller cannot
            // tell them apart.
            if (!found || found->password != password) return code("INVALID_LOGIN_CREDENTIALS");
            if (non_json_sign_in) return reply(200, "<html>not json</html>", "text/html");
            return ok(sign_in_reply(*found));
        }
        if (r.path == "/v1/accounts:signInWithIdp") {
            // google-idt is the id_token that /token returns below, so this request succeeds only
            // with the result of a completed code exchange, sent with the provider id in this
            // exact order.
            if (body.value("postBody", "") != "id_token=google-idt&providerId=google.com") {
                return code("INVALID_IDP_RESPONSE");
            }
            for (auto& p : people_) {
                // The identity token names nobody, so the first Google person added is the one
                // signed in.
                if (p.provider == "google.com") return ok(sign_in_reply(p));
            }
            return code("USER_NOT_FOUND");
        }
        if (r.path == "/v1/token") {
            if (!keyed) return code("API_KEY_INVALID");
            auto fields = parse_request_line("POST /?" + r.body + " HTTP/1.1");
            std::string refresh;
            for (auto& [k, v] : fields) {
                // If the field is missing, `refresh` stays empty. No "rt-" name can equal that, so
                // the request ends in INVALID_REFRESH_TOKEN.
                if (k == "refresh_token") refresh = v;
            }
            for (auto& p : people_) {
                if ("rt-" + p.uid == refresh) {
                    // This service uses snake_case names where sign-in replies use camelCase. The
                    // same refresh token is handed back with a newly issued ID token, which counts
                    // as fresh for deletion.
                    return ok({{"access_token", "x"},
                               {"expires_in", expires_in},
                               {"token_type", "Bearer"},
                               {"refresh_token", refresh},
                               {"id_token", issue(p.uid)},
                               {"user_id", p.uid}});
                }
            }
            return code("INVALID_REFRESH_TOKEN");
        }
        if (r.path == "/v1/accounts:lookup") {
            Person* p = by_token(body.value("idToken", ""));
            if (!p) return code("INVALID_ID_TOKEN");
            std::string provider =
                lookup_provider_override.empty() ? p->provider : lookup_provider_override;
            // The extra brace level around a lone object makes it an array of one: users is
            // [{...}], and providerUserInfo inside it is [{"providerId":"google.com"}] for a
            // Google person.
            return ok({{"kind", "identitytoolkit#GetAccountInfoResponse"},
                       {"users",
                        {{{"localId", p->uid},
                          {"email", p->email},
                          {"displayName", p->name},
                          {"photoUrl", p->photo},
                          {"providerUserInfo", {{{"providerId", provider}}}}}}}});
        }
        if (r.path == "/v1/accounts:sendOobCode") {
            for (auto& p : people_) {
                if (p.email == body.value("email", "")) return ok({{"email", p.email}});
            }
            return code("EMAIL_NOT_FOUND");
        }
        if (r.path == "/v1/accounts:delete") {
            bool fresh = false;
            Person* p = by_token(body.value("idToken", ""), &fresh);
            if (!p) return code("INVALID_ID_TOKEN");
            // Comes after the lookup, so an unknown token is reported as invalid and only a known
            // but older one asks for a new sign-in. The person is kept in both cases.
            if (!fresh) return code("CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
            std::erase_if(people_, [&](const Person& q) { return q.uid == p->uid; });
            return ok({{"kind", "identitytoolkit#DeleteAccountResponse"}});
        }
        if (r.path == "/token") {
            std::map<std::string, std::string> f;
            for (auto& [k, v] : parse_request_line("POST /?" + r.body + " HTTP/1.1"))
                f[k] = v;
            // operator[] gives an empty string for a field that was not sent, so a missing field
            // fails the comparison like a wrong one.
            if (f["client_id"] != kClientId || f["client_secret"] != kClientSecret) {
                return reply(401,
                             R"({"error":"invalid_client","error_description":"Unauthorized"})");
            }
            // This is the PKCE check: hashing the verifier must give the challenge seen in the
            // opened address. The redirect must also be the same as there, port included. The code
            // is compared in decoded form, so 4%2F0Ab-code in the body arrives as 4/0Ab-code.
            if (f["code"] != "4/0Ab-code" || pkce_challenge(f["code_verifier"]) != challenge_ ||
                f["redirect_uri"] != redirect_ || f["grant_type"] != "authorization_code") {
                return reply(400, R"({"error":"invalid_grant","error_description":"Bad Request"})");
            }
            return ok({{"access_token", "ya29.access"},
                       {"expires_in", 3599},
                       {"id_token", "google-idt"},
                       {"token_type", "Bearer"}});
        }
        if (r.path == "/revoke") return reply(200, "{}");
        return reply(404, "{}");
    }

    mutable std::mutex m_;
    std::vector<Person> people_;
    std::map<std::string, std::pair<std::string, int>> tokens_;  // id token -> (uid, serial)
    int serial_ = 0;
    int fresh_from_ = 0;
    std::string challenge_, redirect_;
    net::testing::FakeServer server_;  // last: stops before the state it reads goes away
};

// Plays the browser: reads the address the app opened and, on its own thread, sends the
// redirect the test chose to the loopback port.
class BrowserStub {
  public:
    enum class Does { Redirect, WrongState, Deny, DenyWithoutState, Nothing };

    explicit BrowserStub(FakeIdentity& fake) : fake_(fake) {}
    // Destroying a std::thread that is still joinable ends the process, so a test that returns
    // early from a failed assertion relies on this join.
    ~BrowserStub() { finish(); }
    // Waits until the browser has read its replies.
    void finish() {
        for (auto& t : threads_)
            t.join();
        // A thread can be joined only once; emptying the list lets tests call finish() and the
        // destructor call it again.
        threads_.clear();
    }

    // Read when the opener runs, so it has to be set before the sign-in starts.
    Does does = Does::Redirect;
    std::string opened;               // the last address opened
    std::optional<std::string> page;  // the reply the browser was shown
    // Set even when no redirect is sent, so that tests can probe the port after the wait has
    // ended.
    std::uint16_t port = 0;

    // The returned function keeps a pointer to this stub, so the stub must outlive any account
    // that was given it.
    Opener opener() {
        return [this](const std::string& address) -> Outcome {
            opened = address;
            QueryPairs q;
            std::string wanted;
            if (address.rfind(kHostedPage, 0) == 0) {
                auto hash = address.find('#');
                // The hosted page takes its parameters after the '#', which is not a query. Moving
                // that text behind "/?" lets the same parser read it, and the port is there as a
                // parameter of its own.
                q = parse_request_line("GET /?" + address.substr(hash + 1) + " HTTP/1.1");
                wanted = "refresh=rt-apple-uid";
                port = static_cast<std::uint16_t>(std::stoi(get(q, "port")));
            } else {
                q = parse_request_line("GET " + address + " HTTP/1.1");
                auto redirect = get(q, "redirect_uri");
                fake_.authorized(get(q, "code_challenge"), redirect);
                port =
                    static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
                // The extra scope parameter is one the receiver has to tolerate, and the encoded
                // slash is one it has to decode before the exchange.
                wanted = "code=4%2F0Ab-code&scope=email";
            }
            std::string state = get(q, "state");
            std::string target;
            switch (does) {
                case Does::Redirect:
                    target = "/?" + wanted + "&state=" + state;
                    break;
                case Does::WrongState:
                    // One added character keeps the right state as a prefix, so a receiver that
                    // compared only the beginning would be caught.
                    target = "/?" + wanted + "&state=" + state + "x";
                    break;
                case Does::Deny:
                    target = "/?error=access_denied&state=" + state;
                    break;
                case Does::DenyWithoutState:
                    target = "/?error=access_denied";
                    break;
                case Does::Nothing:
                    return exif_core::Unit{};
            }
            // The sign-in waits for the redirect only after the opener returns, so waiting for a
            // reply here would block it for good. Port and target are copied because the locals
            // end with this call and `port` may change at the next one.
            threads_.emplace_back([this, p = port, target] {
                // Its reply is ignored. It comes first to show that the receiver answers a stray
                // request and goes on listening; if it stopped there, the real redirect would find
                // the port closed.
                browser_get(p, "/favicon.ico");  // browsers ask for an icon, too
                page = browser_get(p, target);
            });
            return exif_core::Unit{};
        };
    }

    // The first pair with the name wins, and a missing one gives an empty string, which the
    // numeric conversions in opener() would reject with an exception.
    static std::string get(const QueryPairs& q, const std::string& name) {
        for (auto& [k, v] : q) {
            if (k == name) return v;
        }
        return {};
    }

  private:
    FakeIdentity& fake_;
    std::vector<std::thread> threads_;
};

}  // namespace quarlo::account::testing
