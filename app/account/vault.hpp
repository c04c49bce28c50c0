#pragma once
// Where the saved session lives: the desktop's Secret Service when it answers, otherwise a
// private file in the app's configuration folder. The record holds a refresh token, so neither
// form ever leaves it readable by others, half-written or reachable through a planted link.
//
// Secret Service calls may block on an unlock prompt: the vault is only used from command tasks
// on the async runtime, never from the GTK main thread.
#include <exif_core/result.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quarlo::account {

// One secret in a credential store.
class SecretStore {
  public:
    enum class Found { Text, Missing, Unreachable };
    struct Lookup {
        Found found = Found::Unreachable;
        std::string text;
    };

    virtual ~SecretStore() = default;
    virtual Lookup load() = 0;
    virtual bool store(const std::string& text) = 0;  // false: not stored
    virtual void clear() = 0;                         // errors ignored
};

// The Secret Service item with service "com.quarlo.desktop" and account "firebase-session".
std::unique_ptr<SecretStore> make_secret_service_store();

// Writes `text` to `path` readable by the owner only: a stale "<stem>.tmp" beside it is removed,
// the new one is created exclusively (never through a link), synced and renamed over `path`.
// A failed write leaves no temporary file behind.
exif_core::Result<exif_core::Unit, std::string> write_private(const std::filesystem::path& path,
                                                              const std::string& text);
// Reads a vault file: only a regular file (not a link) of at most 64 KiB holding UTF-8 text.
std::optional<std::string> read_private(const std::filesystem::path& path);

// The stored session record, in the store or the file, with the memory of the text last read or
// written so that an unchanged record is not written again. `last` is locked for the whole of a
// store write or removal, so those never interleave.
class Vault {
  public:
    // `store` may be null (no credential store at all); `file` is empty when the app has no
    // configuration folder.
    Vault(std::unique_ptr<SecretStore> store, std::filesystem::path file);

    void save(const std::string& text);
    void clear();
    // Store first, then the file. A record found only in the file while the store answers moves
    // into the store; the file is deleted only after the store holds it.
    std::optional<std::string> load();
    // Called by the restore with the text it read.
    void remember(const std::string& text);

    const std::filesystem::path& file() const { return file_; }

  private:
    bool write_file(const std::string& text);

    std::unique_ptr<SecretStore> store_;
    std::filesystem::path file_;
    std::mutex mutex_;  // guards last_
    std::optional<std::string> last_;
};

}  // namespace quarlo::account
