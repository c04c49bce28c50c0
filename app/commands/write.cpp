#include "commands/write.hpp"

#include "exif_core/quick.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace quarlo::commands {

namespace fs = std::filesystem;

ojson to_json(const FileResult& r) {
    ojson j;
    j["path"] = r.path;
    j["ok"] = r.ok;
    j["changed"] = r.changed;
    j["output"] = r.output ? ojson(*r.output) : ojson(nullptr);
    j["message"] = r.message;
    return j;
}

ojson to_json(const std::vector<FileResult>& results) {
    ojson a = ojson::array();
    for (const auto& r : results)
        a.push_back(to_json(r));
    return a;
}

ojson to_json(const Progress& p) {
    ojson j;
    j["done"] = p.done;
    j["total"] = p.total;
    j["name"] = p.name;
    return j;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

int copy_fd(int in, int out, bool sync) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += w;
        }
    }
    return sync && ::fsync(out) != 0 ? errno : 0;
}

namespace {

std::string lossy(const std::string& s) {
    return exif_core::quick::utf8_lossy(s);
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Replaces the contents of `to` in place: its inode, owner and permission bits stay as they are.
int overwrite_contents(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    int err = copy_fd(in, out, true);
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    return err;
}

// A new file at `to`, created exclusively; a partial copy is removed again.
int copy_exclusive(const fs::path& from, const fs::path& to, bool sync) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    int err = copy_fd(in, out, sync);
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (err) ::unlink(to.c_str());
    return err;
}

std::string extension_of(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

FileResult from_outcome(const std::string& path, const RunOutcome& o) {
    if (!o.output) return FileResult::failed(path, o.error);
    return summary_result(path, exif_core::WriteSummary::parse(*o.output));
}

std::string join(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

// Writes a new file into the output folder. ExifTool refuses an existing -o target and would
// expand "%" codes in its name, so a target with "%" is written under a private %-free name and
// moved into place afterwards.
FileResult write_to_output(WriteContext& ctx, const Job& job, const exif_core::WriteOptions& opts,
                           const fs::path& dir) {
    fs::path target = unique_in(dir, job.path);
    std::string target_text = target.string();
    std::optional<fs::path> alias;
    if (target_text.find('%') != std::string::npos) {
        alias = private_name("out-", extension_of(target));
    }
    auto args = concat(job.args, opts.args());
    args.push_back("-o");
    args.push_back(alias ? alias->string() : target_text);
    args.push_back(job.path);
    RunOutcome outcome = ctx.run(args);
    FileResult result = from_outcome(job.path, outcome);
    if (alias && is_regular(*alias)) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (auto err = move_no_replace(*alias, target)) {
            result.ok = false;
            result.changed = false;
            result.message = *err + "; the new file was kept at " + lossy(alias->string());
        }
    }
    if (is_regular(target)) result.output = lossy(target_text);
    return result;
}

}  // namespace

std::string file_name_text(const fs::path& path) {
    return lossy(path.filename().string());
}

FileResult summary_result(const std::string& path, const exif_core::WriteSummary& summary) {
    FileResult r;
    r.path = path;
    r.ok = summary.errors.empty() && summary.failed == 0;
    r.changed = summary.updated != 0 || summary.created != 0;
    if (!summary.errors.empty()) {
        r.message = join(summary.errors, "; ");
    } else if (r.changed) {
        // Written, but not everything asked for: the user must learn which value did not go in.
        r.message = join(summary.refused, "; ");
    } else if (!summary.warnings.empty()) {
        r.message = join(summary.warnings, "; ");
    } else {
        r.message = "UNCHANGED";
    }
    return r;
}

bool is_regular(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_read_only(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if ((st.st_mode & 0222) == 0) return true;
    // The immutable attribute stops every write, root's included.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    int flags = 0;
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    ::close(fd);
    return immutable;
}

fs::path unique_path(const fs::path& path) {
    if (!exists_no_follow(path)) return path;
    std::string name = path.filename().string();
    std::string stem = name;
    std::optional<std::string> ext;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    stem = lossy(stem);
    std::string suffix = ext ? "." + lossy(*ext) : std::string();
    fs::path parent = path.parent_path();
    for (unsigned long n = 1;; ++n) {
        fs::path candidate = parent / (stem + "-" + std::to_string(n) + suffix);
        if (!exists_no_follow(candidate)) return candidate;
    }
}

fs::path unique_in(const fs::path& dir, const fs::path& path) {
    fs::path name = path.filename();
    if (name.empty()) name = "file";
    return unique_path(dir / name);
}

namespace {
std::mutex private_mutex;
std::atomic<unsigned long> private_counter{0};
fs::path private_folder;

void remove_private_dir() {
    if (!private_folder.empty()) {
        std::error_code ec;
        fs::remove_all(private_folder, ec);
    }
}
}  // namespace

const fs::path& private_dir() {
    std::lock_guard lock(private_mutex);
    if (private_folder.empty() || !fs::is_directory(private_folder)) {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string templ = (base / ("quarlo-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp creates the folder with mode 0700.
        if (char* made = ::mkdtemp(templ.data())) {
            bool first = private_folder.empty();
            private_folder = made;
            if (first) std::atexit(remove_private_dir);
        }
    }
    return private_folder;
}

fs::path private_name(const std::string& prefix, const std::string& ext) {
    std::string clean_ext;
    for (char c : ext)
        clean_ext += c == '%' || c == '/' ? '_' : c;
    return private_dir() / (prefix + std::to_string(::getpid()) + "-" +
                            std::to_string(private_counter.fetch_add(1)) + "." + clean_ext);
}

std::string literal_source(const std::string& path) {
    if (path.find('%') == std::string::npos) return path;
    fs::path alias = private_name("src-", extension_of(path));
    std::error_code ec;
    fs::path target = fs::absolute(path, ec);
    if (ec) target = path;
    if (::symlink(target.c_str(), alias.c_str()) != 0) return path;
    return alias.string();
}

std::optional<std::string> move_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    int err = errno;
    if (err != EXDEV && err != EINVAL && err != ENOSYS) return os_error_text(err);
    // Another file system: copy into a new file, then drop the original.
    if (int e = copy_exclusive(from, to, true)) return os_error_text(e);
    ::unlink(from.c_str());
    return std::nullopt;
}

std::vector<FileResult> run_each(WriteContext& ctx, const std::vector<Job>& jobs,
                                 const exif_core::WriteOptions& opts) {
    ctx.cancel.exchange(false);
    const std::size_t n = jobs.size();
    std::vector<FileResult> results;
    results.reserve(n);
    const bool sandboxed = std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr;
    auto emit = [&](Progress p) {
        if (ctx.progress) ctx.progress(p);
    };

    for (std::size_t i = 0; i < n; ++i) {
        const Job& job = jobs[i];
        if (ctx.cancel.load()) {
            results.push_back(FileResult::failed(job.path, "CANCELLED"));
            continue;
        }
        emit({i, n, file_name_text(job.path)});

        if (is_read_only(job.path)) {
            results.push_back(FileResult::failed(job.path, "READ_ONLY"));
            continue;
        }

        if (auto dir = opts.output()) {
            results.push_back(write_to_output(ctx, job, opts, *dir));
            continue;
        }

        std::optional<fs::path> backup;
        if (auto folder = opts.backup_folder()) {
            std::error_code ec;
            fs::create_directories(*folder, ec);
            if (ec) {
                results.push_back(
                    FileResult::failed(job.path, "BACKUP_FAILED: " + os_error_text(ec.value())));
                continue;
            }
            int err = EEXIST;
            fs::path copy;
            // A file may appear at the chosen name meanwhile: the copy is created exclusively and
            // never replaces anything.
            for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
                copy = unique_in(*folder, job.path);
                err = copy_exclusive(job.path, copy, true);
            }
            if (err) {
                results.push_back(
                    FileResult::failed(job.path, "BACKUP_FAILED: " + os_error_text(err)));
                continue;
            }
            backup = copy;
        }

        RunOutcome outcome;
        FileResult result;
        bool outcome_unknown = false;
        bool in_place = true;

        fs::path parent = fs::path(job.path).parent_path();
        if (sandboxed && !parent.empty()) {
            fs::path probe = parent / (".quarlo-desktop-" + std::to_string(::getpid()));
            int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
            } else {
                in_place = false;
                fs::path temp = private_name("exiftool-write-", extension_of(job.path));
                ::unlink(temp.c_str());
                auto args = job.args;
                args.insert(args.end(), {"-o", temp.string(), job.path});
                outcome = ctx.run(args);
                result = from_outcome(job.path, outcome);
                if (outcome.output) {
                    if (is_regular(temp)) {
                        struct stat st {};
                        bool have_time = ::stat(job.path.c_str(), &st) == 0;
                        if (int err = overwrite_contents(temp, job.path)) {
                            // The original may be cut short now: the edited copy and any backup are
                            // what is left, so both stay.
                            result = FileResult::failed(
                                job.path, os_error_text(err) + "; the edited file was kept at " +
                                              lossy(temp.string()));
                            outcome_unknown = true;
                        } else {
                            ::unlink(temp.c_str());
                            if (opts.preserve_file_date && have_time) {
                                struct timespec times[2];
                                times[0].tv_sec = 0;
                                times[0].tv_nsec = UTIME_OMIT;
                                times[1] = st.st_mtim;
                                ::utimensat(AT_FDCWD, job.path.c_str(), times, 0);
                            }
                            result.changed = true;
                        }
                    } else if (result.message.empty()) {
                        result.message = "UNCHANGED";
                        result.changed = false;
                    }
                } else if (outcome.sent) {
                    outcome_unknown = true;
                }
            }
        }

        if (in_place) {
            auto args = concat(job.args, opts.args());
            args.push_back(job.path);
            outcome = ctx.run(args);
            result = from_outcome(job.path, outcome);
            // A request that reached ExifTool and never answered may have rewritten the file.
            if (!outcome.output && outcome.sent) outcome_unknown = true;
        }

        if (backup && !result.changed && !outcome_unknown) ::unlink(backup->c_str());
        results.push_back(std::move(result));
    }
    emit({n, n, ""});
    return results;
}

}  // namespace quarlo::commands
