/*
 * Copies files byte for byte and writes or reads small JSON texts. Where the caller chose the
 * exact name, the bytes go to a temporary file that is then renamed over it; where nothing may be
 * replaced, a free name is created exclusively and chosen again if taken. The helpers pass plain
 * error numbers upwards, and the commands turn them into text. Both copying commands also
 * allow-list a target with AppState once it is in place.
 */
#include "commands/files.hpp"
#include "core/bounded_read.hpp"
#include "core/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>

#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace {

using J = nlohmann::ordered_json;

// Shared by all threads, so two writes to one destination at the same time get different temporary
// names.
std::atomic<unsigned long> temp_counter{0};

// Writes through `fill` into a new file beside `dest`, then renames it over `dest`. The new file
// takes `mode` when given, else the mode of the file it replaces, else the usual 0666 under the
// umask. Returns the error number, or 0.
int replace_with(const fs::path& dest, std::optional<mode_t> mode,
                 const std::function<int(int)>& fill) {
    // A bare name such as "a.json" has an empty parent. The temporary file must share the
    // destination's folder, because rename cannot cross file systems.
    fs::path dir = dest.parent_path();
    if (dir.empty()) dir = ".";
    struct stat old {};
    // The mask drops the file type: 0100644 becomes 0644. With no regular file there, mode stays
    // empty and the fchmod below is skipped, leaving the umask's choice.
    if (!mode && ::stat(dest.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    fs::path temp;
    int out = -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = dir / ("." + dest.filename().string() + ".quarlo-" + std::to_string(::getpid()) +
                      "-" + std::to_string(temp_counter.fetch_add(1)) + ".tmp");
        out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out >= 0 || errno != EEXIST) break;
    }
    if (out < 0) return errno;
    Fd guard(out);
    int err = fill(out);
    if (!err && mode && ::fchmod(out, *mode) != 0) err = errno;
    // The data reaches the disk before the rename, or a crash could leave the final name on an
    // incomplete file. The first error is kept and the steps after it are skipped, except the
    // close.
    if (!err && ::fsync(out) != 0) err = errno;
    int closed = guard.close();
    if (!err) err = closed;
    if (!err && ::rename(temp.c_str(), dest.c_str()) != 0) err = errno;
    if (err) ::unlink(temp.c_str());
    return err;
}

// A new file at `to` with the contents and permission bits of the open `in`; never replaces
// anything, and a partial copy is removed again.
int copy_new(int in, const struct stat& st, const fs::path& to) {
    // Private until the copy is complete; fchmod then sets the source's bits, which the umask does
    // not cut.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    Fd guard(out);
    int err = copy_fd(in, out, false);
    if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    int closed = guard.close();
    if (!err) err = closed;
    if (err) ::unlink(to.c_str());
    return err;
}

std::string text_of(const fs::path& p) {
    return exif_core::text::utf8_lossy(p.string());
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> replace_file(const fs::path& dest, std::string_view bytes) {
    int err = replace_with(dest, std::nullopt, [&](int out) {
        // A write may take only part: of 10 bytes with 6 taken, the next call sends 4 from offset
        // 6. An interrupted call is repeated.
        for (std::size_t off = 0; off < bytes.size();) {
            ssize_t w = ::write(out, bytes.data() + off, bytes.size() - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += static_cast<std::size_t>(w);
        }
        return 0;
    });
    if (err) return exif_core::text::errno_text(err);
    return std::nullopt;
}

exif_core::Result<fs::path, int> copy_to_free_name(const fs::path& source, const fs::path& dir,
                                                   const fs::path& name) {
    struct stat st {};
    int in = open_regular(source, st);
    if (in < 0) return exif_core::fail(-in);
    Fd guard(in);
    // Starts as "taken" so that the loop runs at least once; after 16 taken names this is also the
    // error returned.
    int err = EEXIST;
    fs::path target;
    // A file may appear at the chosen name meanwhile: the copy is created exclusively and a
    // taken name means choosing again, never replacing.
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        target = unique_in(dir, name);
        if (::lseek(in, 0, SEEK_SET) < 0) {
            err = errno;
            break;
        }
        err = copy_new(in, st, target);
    }
    if (err) return exif_core::fail(err);
    return target;
}

std::vector<FileResult> copy_files(AppState& state, const std::vector<std::string>& paths,
                                   const std::string& dest_dir) {
    std::vector<FileResult> results;
    results.reserve(paths.size());
    for (const auto& path : paths) {
        auto target = copy_to_free_name(path, dest_dir, path);
        if (!target) {
            results.push_back(
                FileResult::failed(path, exif_core::text::errno_text(target.error())));
            continue;
        }
        // A failed item never gets here, so only finished copies are allowed; the loop goes on and
        // results keep the order of paths.
        state.allow({*target});
        results.push_back({path, true, true, text_of(*target), ""});
    }
    return results;
}

CommandResult copy_file_to(AppState& state, const std::string& path, const std::string& dest) {
    struct stat st {};
    int in = open_regular(path, st);
    if (in < 0) return exif_core::fail(exif_core::text::errno_text(-in));
    Fd source(in);
    // Device and inode are compared rather than paths, so a link to the source also counts as the
    // same file. A missing dest fails stat and counts as different.
    struct stat there {};
    // Copying a file onto itself would at best rewrite it and at worst cut it to nothing.
    bool same =
        ::stat(dest.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino;
    if (!same) {
        int err = replace_with(dest, static_cast<mode_t>(st.st_mode & 07777),
                               [&](int out) { return copy_fd(in, out, false); });
        if (err) return exif_core::fail(exif_core::text::errno_text(err));
    }
    state.allow({fs::path(dest)});
    return J(nullptr);
}

exif_core::Result<fs::path, std::string> json_path(const std::string& path) {
    fs::path p(path);
    std::string name = p.filename().string();
    // "a.b.JSON" passes, since the last dot counts and case does not; ".json" alone is refused as
    // a name without a stem.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 ||
        !ascii_iequals(std::string_view(name).substr(dot + 1), "json"))
        return exif_core::fail(std::string("Only .json files can be imported or exported."));
    return p;
}

CommandResult write_json_file(const std::string& path, const std::string& text) {
    auto p = json_path(path);
    if (!p) return exif_core::fail(p.error());
    if (text.size() > kJsonFileLimit) return exif_core::fail(std::string("The file is too large."));
    if (auto err = replace_file(p.value(), text)) return exif_core::fail(*err);
    return J(nullptr);
}

CommandResult read_json_file(const std::string& path) {
    auto p = json_path(path);
    if (!p) return exif_core::fail(p.error());
    auto read = read_regular_file(p.value(), kJsonFileLimit);
    if (!read && read.error() == EFBIG)
        return exif_core::fail(std::string("The file is too large."));
    if (!read) return exif_core::fail(exif_core::text::errno_text(read.error()));
    std::string text = std::move(read.value());
    // The lossy form differs only when some bytes were not valid UTF-8, and a JSON string cannot
    // carry those.
    if (exif_core::text::utf8_lossy(text) != text)
        return exif_core::fail(exif_core::text::errno_text(EILSEQ));
    return J(std::move(text));
}

}  // namespace quarlo::commands
