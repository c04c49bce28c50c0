/*
 * Lists, restores and trashes the backup that sits beside each edited file. The three operations
 * share one path: drop what the allow list does not hold, derive the backup's name, and require a
 * regular file there, possibly through a link. Restoring and trashing then report per file, so one
 * failure does not stop the rest. File calls use the raw path, while results carry its UTF-8 form.
 */
#include "commands/backups.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace backups {
fs::path backup_of(const fs::path& path) {
    fs::path out = path;
    out += "_original";
    return out;
}
}  // namespace backups

namespace {

// A Linux path may hold bytes that are not UTF-8, which nlohmann's dump refuses by default, so
// text bound for results passes through here.
std::string lossy(const std::string& s) {
    return exif_core::text::utf8_lossy(s);
}

// Refused paths vanish without a result, so callers can get fewer results than paths. Order and
// duplicates are kept.
std::vector<std::string> allowed_only(const AppState& state,
                                      const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& p : paths)
        if (state.is_allowed(p)) kept.push_back(p);
    return kept;
}

// stat follows links: a link to a regular file counts and st then describes its target, while a
// dangling link gives false.
bool regular_following(const fs::path& p, struct stat& st) {
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A backup that is a link to the real copy: its bytes go into a new file beside the edited one,
// which then takes the edited file's place in one rename, so the file never becomes a link to
// somewhere else and is never seen half-copied. The link itself is dropped afterwards.
int restore_through_copy(const fs::path& backup, const fs::path& path, mode_t mode) {
    // Joined with the process id, this keeps concurrent calls from picking the same temporary
    // name.
    static std::atomic<unsigned> counter{0};
    int in = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    fs::path tmp;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        // The same folder as the target, so the final rename stays within one file system.
        tmp = path.parent_path() / (".quarlo-restoring-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter.fetch_add(1)));
        // O_EXCL refuses a name that already exists, even as a link, and just that case leads to
        // another attempt. The mask strips the file type bits from st_mode.
        out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        // Saved first, as close may overwrite errno.
        int e = errno;
        ::close(in);
        return e;
    }
    int err = copy_fd(in, out, true);
    ::close(in);
    // close can report a delayed write error; an earlier copy error takes precedence.
    if (::close(out) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    ::unlink(backup.c_str());
    return 0;
}

FileResult done(const std::string& path) {
    return {path, true, true, std::nullopt, ""};
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<Backup>& list) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& b : list) {
        nlohmann::ordered_json j;
        j["path"] = b.path;
        j["backup"] = b.backup;
        j["size"] = b.size;
        j["modified"] = b.modified ? nlohmann::ordered_json(*b.modified) : nullptr;
        out.push_back(std::move(j));
    }
    return out;
}

std::vector<Backup> list_backups(const AppState& state, const std::vector<std::string>& paths) {
    std::vector<Backup> out;
    for (const auto& p : allowed_only(state, paths)) {
        fs::path backup = backups::backup_of(p);
        struct stat st {};
        if (!regular_following(backup, st)) continue;
        Backup b;
        b.path = lossy(p);
        b.backup = lossy(backup.string());
        b.size = static_cast<std::uint64_t>(st.st_size);
        // A time before 1970 leaves modified unset, which to_json writes as null.
        if (st.st_mtim.tv_sec >= 0) b.modified = st.st_mtim.tv_sec;
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<FileResult> restore_backups(const AppState& state,
                                        const std::vector<std::string>& paths) {
    std::vector<FileResult> out;
    for (const auto& p : allowed_only(state, paths)) {
        const std::string text = lossy(p);
        fs::path backup = backups::backup_of(p);
        struct stat st {};
        if (!regular_following(backup, st)) {
            out.push_back(FileResult::failed(text, "NO_BACKUP"));
            continue;
        }
        struct stat own {};
        int err = 0;
        // The stat above described the target; lstat describes the link itself, which a plain
        // rename would put in the edited file's place. A regular backup is renamed and so used up:
        // a path listed twice gives NO_BACKUP the second time.
        if (::lstat(backup.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            err = restore_through_copy(backup, p, st.st_mode);
        } else if (::rename(backup.c_str(), p.c_str()) != 0) {
            err = errno;
        }
        out.push_back(err ? FileResult::failed(text, exif_core::text::errno_text(err))
                          : done(text));
    }
    return out;
}

std::vector<FileResult> trash_backups(const AppState& state,
                                      const std::vector<std::string>& paths) {
    std::vector<FileResult> out;
    for (const auto& p : allowed_only(state, paths)) {
        const std::string text = lossy(p);
        std::error_code ec;
        fs::path backup = fs::absolute(backups::backup_of(p), ec);
        if (ec) backup = backups::backup_of(p);
        struct stat st {};
        if (!regular_following(backup, st)) {
            out.push_back(FileResult::failed(text, "NO_BACKUP"));
            continue;
        }
        GFile* file = g_file_new_for_path(backup.c_str());
        GError* error = nullptr;
        const bool ok = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (ok) {
            out.push_back(done(text));
            continue;
        }
        // Copied before the GError that owns the message is freed.
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        out.push_back(FileResult::failed(
            text, "Could not move " + lossy(backup.string()) + " to the Trash: " + why));
    }
    return out;
}

}  // namespace quarlo::commands
