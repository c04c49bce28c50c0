/*
 * Keeps one session record either in the Secret Service, through libsecret, or in a private file.
 * Saving tries the store first and falls back to the file when the store is absent or does not
 * take the text. Loading asks the store first, and moves a record from the file into a store that
 * answers but is empty. Save, clear, load and remember hold one mutex throughout, so their store
 * and file steps do not interleave within a Vault.
 */
#include "account/vault.hpp"

#include "account/text.hpp"
#include "core/bounded_read.hpp"
#include "exif_core/text.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarlo::account {

namespace fs = std::filesystem;
using exif_core::fail;
using exif_core::Result;
using exif_core::Unit;

namespace {

constexpr std::size_t kMaxVaultBytes = 64 * 1024;

// Static, so the returned pointer stays valid for each libsecret call. The entry with a null name
// ends the attribute list.
const SecretSchema* session_schema() {
    // Matched by attributes alone, like a generic password keyed by service and account.
    static const SecretSchema schema = {"com.quarlo.desktop.Session",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

constexpr const char* kService = "com.quarlo.desktop";
constexpr const char* kAccount = "firebase-session";

class SecretServiceStore final : public SecretStore {
  public:
    Lookup load() override {
        GError* error = nullptr;
        // The attribute pairs are variadic and must end with nullptr. A null result without an
        // error means that no item matched, which load reports as Missing and not as Unreachable.
        gchar* secret = secret_password_lookup_sync(session_schema(), nullptr, &error, "service",
                                                    kService, "account", kAccount, nullptr);
        if (error) {
            g_error_free(error);
            return {Found::Unreachable, {}};
        }
        if (!secret) return {Found::Missing, {}};
        // Copies the secret into a std::string before libsecret's buffer is freed.
        Lookup found{Found::Text, secret};
        secret_password_free(secret);
        return found;
    }

    bool store(const std::string& text) override {
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(
            session_schema(), SECRET_COLLECTION_DEFAULT, "Quarlo account session", text.c_str(),
            nullptr, &error, "service", kService, "account", kAccount, nullptr);
        if (error) g_error_free(error);
        return ok;
    }

    void clear() override {
        GError* error = nullptr;
        secret_password_clear_sync(session_schema(), nullptr, &error, "service", kService,
                                   "account", kAccount, nullptr);
        if (error) g_error_free(error);
    }
};

// write may take only part of the text, so the loop goes on from what was accepted and retries
// after a signal. On failure errno is left for the caller.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store() {
    return std::make_unique<SecretServiceStore>();
}

Result<Unit, std::string> write_private(const fs::path& path, const std::string& text) {
    // The temporary file sits in the target's folder, so the rename stays within one file system
    // and replaces the target in one step. Its name is fixed for a path, so two writes to the same
    // path must not overlap.
    fs::path tmp = path;
    tmp.replace_extension("tmp");
    // A leftover from an earlier run (or a link someone planted) must not receive the token.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return fail(exif_core::text::errno_text(errno));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(exif_core::text::errno_text(errno));
    // Takes the error by value, because close and unlink may change errno before the text is made.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(exif_core::text::errno_text(err));
    };
    // The umask may have taken bits away, never added: make the mode exact.
    if (::fchmod(fd, 0600) != 0) return abandon(errno);
    if (!write_all(fd, text)) return abandon(errno);
    // Synced before the rename, so that after a crash the final name does not point to content
    // that never reached the disk.
    if (::fsync(fd) != 0) return abandon(errno);
    // Not routed through abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(exif_core::text::errno_text(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(exif_core::text::errno_text(err));
    }
    // The rename is durable only once the folder is synced; a failure here loses nothing.
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Unit{};
}

std::optional<std::string> read_private(const fs::path& path) {
    auto text = commands::read_regular_file(path, kMaxVaultBytes, commands::Links::Refuse);
    if (!text || !exif_core::text::valid_utf8(text.value())) return std::nullopt;
    return std::move(text.value());
}

Vault::Vault(std::unique_ptr<SecretStore> store, fs::path file)
    : store_(std::move(store)), file_(std::move(file)) {}

bool Vault::write_file(const std::string& text) {
    if (file_.empty()) return false;
    std::error_code ec;
    // Creates the configuration folder if needed; an existing one is no error.
    if (!file_.parent_path().empty()) fs::create_directories(file_.parent_path(), ec);
    if (ec) return false;
    return write_private(file_, text).ok();
}

void Vault::save(const std::string& text) {
    std::lock_guard lock(mutex_);
    // Skips the write if this text was the last one saved or remembered. An empty last_ never
    // equals a text, not even an empty one.
    if (last_ == text) return;
    bool saved = false;
    if (store_ && store_->store(text)) {
        saved = true;
        // An older record in the file would outlive the one in the store.
        if (!file_.empty()) {
            std::error_code ec;
            fs::remove(file_, ec);
        }
    } else {
        saved = write_file(text);
    }
    if (saved) {
        last_ = text;
    } else {
        // Forgetting the text lets the next save of the same record try again.
        last_.reset();
    }
}

void Vault::clear() {
    std::lock_guard lock(mutex_);
    if (store_) store_->clear();
    if (!file_.empty()) {
        std::error_code ec;
        fs::remove(file_, ec);
    }
    last_.reset();
}

std::optional<std::string> Vault::load() {
    std::lock_guard lock(mutex_);
    // Without a store the default Lookup says Unreachable, so load falls through to the file. It
    // also keeps the null store_ from being used below, where only Missing leads to a store call.
    auto found = store_ ? store_->load() : SecretStore::Lookup{};
    if (found.found == SecretStore::Found::Text) return found.text;
    if (file_.empty()) return std::nullopt;
    auto text = read_private(file_);
    if (text && found.found == SecretStore::Found::Missing && store_->store(*text)) {
        std::error_code ec;
        fs::remove(file_, ec);
    }
    // Returned whether or not the move worked. last_ is not set here; the caller does that through
    // remember.
    return text;
}

void Vault::remember(const std::string& text) {
    std::lock_guard lock(mutex_);
    last_ = text;
}

}  // namespace quarlo::account
