#pragma once
// The optional account: one `Account` per process, created by the setup hook and shared by every
// account command.
//
// Locks: `session_mutex_` guards `session_` and is held only to copy or replace it, never across
// a request; the vault holds its own lock for the whole of a store write or removal. The two are
// never held together: a new session is saved before the session lock is taken, and sign-out
// drops the session before it clears the vault. `cancel` is shared with the loopback receiver's
// thread and set by `account_cancel` on the main thread.
#include "account/config.hpp"
#include "account/receiver.hpp"
#include "account/vault.hpp"

#include <exif_core/result.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarlo::account {

using Outcome = exif_core::Result<exif_core::Unit, std::string>;

struct User {
    std::string uid;
    std::string email;
    std::string name;
    std::string photo;
    std::string provider;  // "google.com", "apple.com", "password" or what the service reports
    bool operator==(const User&) const = default;
};

struct Session {
    User user;
    std::string id_token;
    std::string refresh_token;                // the only token that is stored
    std::optional<std::string> access_token;  // Google sign-in only; revoked on deletion
    std::chrono::steady_clock::time_point expires;
};

struct AccountState {
    bool firebase = false;
    bool google = false;
    bool apple = false;
    bool apple_web = false;
    bool email = false;
    std::optional<User> user;
};

nlohmann::ordered_json to_json(const User& user);
nlohmann::ordered_json to_json(const AccountState& state);

// One HTTPS request of the identity calls and its reply.
struct HttpRequest {
    std::string url;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
struct HttpReply {
    long status = 0;
    std::string body;
};
// Fails with "OFFLINE: " and the client's description when no answer came (no network, TLS,
// time-out).
using Transport = std::function<exif_core::Result<HttpReply, std::string>(const HttpRequest&)>;
// Opens an address in the default browser.
using Opener = std::function<Outcome(const std::string& address)>;
// Runs the loopback wait somewhere it may block for minutes (the runtime's blocking pool) and
// hands back its outcome; unset, the wait runs on the calling thread.
using WaitResult = exif_core::Result<std::string, std::string>;
using BlockingRunner = std::function<WaitResult(std::function<WaitResult()>)>;

// The vault record: compact JSON with "provider", "refreshToken" and "uid", in this order.
std::string vault_text(const Session& session);

// The lifetime rule of sign-in replies: decimal digits with an optional leading "+" that fit
// in 64 bits, else 3600 seconds.
std::uint64_t lifetime_seconds(const nlohmann::json& value);

// The error string of a failed reply: "error"."message", "error_description", "error", "ERROR".
std::string reply_error(const nlohmann::json& reply);

class Account {
  public:
    struct Parts {
        Config config;
        std::unique_ptr<SecretStore> store;  // null: the file alone
        Transport transport;
        Opener opener;
        ReceiverLimits limits;
        BlockingRunner blocking;
    };

    // The production account: the build's configuration, the Secret Service, the HTTPS client
    // and the desktop's browser. `config_dir` is empty when the shell could not resolve it.
    explicit Account(std::filesystem::path config_dir);
    Account(Parts parts, std::filesystem::path config_dir);

    const Config& config() const { return config_; }
    AccountState state() const;
    std::optional<User> user() const;
    // The session's access token, if the session came from the Google sign-in.
    std::optional<std::string> access_token() const;

    // Vault.
    void save_vault(const Session& session);
    void clear_vault();
    std::optional<std::string> load_vault();
    const std::filesystem::path& dev_file() const { return vault_.file(); }

    // Identity calls; each leaves the new session in place when it succeeds.
    exif_core::Result<nlohmann::json, std::string> post(const std::string& url,
                                                        const nlohmann::json& body);
    exif_core::Result<nlohmann::json, std::string> post_form(
        const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs);
    Outcome sign_in_with_idp(const std::string& post_body, const std::string& provider,
                             std::optional<std::string> access_token);
    Outcome password(const std::string& email, const std::string& password, bool create);
    Outcome adopt(const nlohmann::json& reply, const std::string& name, const std::string& provider,
                  std::optional<std::string> access_token);
    Outcome refresh_session(const std::string& refresh_token, const std::string& provider);
    exif_core::Result<std::string, std::string> id_token();
    Outcome reset_password(const std::string& email, const std::string& lang);
    Outcome delete_account(const std::string& id_token);
    void revoke(const std::string& access_token);

    // Browser sign-ins.
    Outcome google();
    Outcome apple_web(const std::string& lang);

    void restore();
    void sign_out();

    // The account API address of a call ("accounts:lookup"), the token endpoint.
    std::string account_url(const std::string& method) const;
    std::string token_url() const;

    // Set once by the setup hook, before any command runs.
    void set_blocking(BlockingRunner runner) { blocking_ = std::move(runner); }

    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> restored{false};

  private:
    exif_core::Result<nlohmann::json, std::string> send(HttpRequest request);
    void replace_session(Session session);
    WaitResult wait(Listener listener, const std::string& state, const std::string& wanted);

    Config config_;
    Transport transport_;
    Opener opener_;
    ReceiverLimits limits_;
    BlockingRunner blocking_;
    Vault vault_;
    mutable std::mutex session_mutex_;  // guards session_
    std::optional<Session> session_;
};

// The desktop's browser through GIO: the address is handed over as one argument, no shell.
Outcome open_browser(const std::string& address);
// The HTTPS client of the identity calls: 30 s for the whole request, no redirects.
Transport https_transport();

// The hosted page's language for a page language code.
std::string web_lang(std::string lang);

}  // namespace quarlo::account
