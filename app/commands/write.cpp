#include "commands/write.hpp"
#include "core/fd.hpp"
#include "exif_core/text.hpp"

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

namespace {

std::string lossy(const std::string& s) {
    return exif_core::text::utf8_lossy(s);
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Replaces the contents of `to` in place: its inode, owner and permission bits stay as they are.
int overwrite_contents(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    Fd source(in);
    // Cut only once it is known to be a regular file: opening a FIFO must not wait for a reader.
    int out = ::open(to.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out < 0) return errno;
    Fd target(out);
    struct stat st {};
    if (::fstat(out, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (::ftruncate(out, 0) != 0) return errno;
    int err = copy_fd(in, out, true);
    if (int e = target.close(); e && !err) err = e;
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

// Writes a new file into the output folder. ExifTool writes it under a private name, where nothing
// can be planted (it would refuse an existing -o target, follow a link there and expand "%" codes
// in the name), and the file is moved into place without replacing anything.
FileResult write_to_output(WriteContext& ctx, const Job& job, const std::string& name,
                           const exif_core::WriteOptions& opts, const fs::path& dir) {
    auto staged = private_name("out-", extension_of(job.path));
    if (!staged) return FileResult::failed(job.path, staged.error());
    auto args = concat(job.args, opts.args());
    args.push_back("-o");
    args.push_back(staged.value().string());
    args.push_back(name);
    RunOutcome outcome = ctx.run(args);
    FileResult result = from_outcome(job.path, outcome);
    if (!is_regular(staged.value())) return result;
    auto placed = place_new_file(staged.value(), [&] { return unique_in(dir, job.path); });
    if (!placed) {
        result.ok = false;
        result.changed = false;
        result.message = placed.error();
        return result;
    }
    result.output = lossy(placed.value().string());
    return result;
}

// ExifTool's in-place write of an alias would replace the link in the private folder and keep its
// "_original" copy there. Through an alias the file itself is rewritten in place instead, and the
// "_original" copy ExifTool would keep beside the file is made here; an existing one is kept, as
// ExifTool keeps it. `made` names a copy made here.
exif_core::Result<std::vector<std::string>, std::string> alias_write_args(
    const std::string& path, const exif_core::WriteOptions& opts, std::optional<fs::path>& made) {
    if (opts.keep_backup && !opts.backup_folder()) {
        fs::path copy = path + "_original";
        int err = copy_exclusive(path, copy, true);
        if (err == 0) {
            made = copy;
        } else if (err != EEXIST) {
            return exif_core::fail("BACKUP_FAILED: " + exif_core::text::errno_text(err));
        }
    }
    std::vector<std::string> args{"-overwrite_original_in_place"};
    if (opts.preserve_file_date) args.emplace_back("-P");
    return args;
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

bool xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ExifTool's own test for XMP: white space after an optional byte-order mark, then "<", in UTF-8
// or UTF-16.
bool looks_like_xml(std::string_view b) {
    std::size_t pos = 0;
    if (b.starts_with("\xef\xbb\xbf")) pos = 3;
    bool le = b.starts_with("\xff\xfe");
    bool be = b.starts_with("\xfe\xff") || (b.size() >= 2 && b[0] == '\0' && b[1] == '<');
    if (!le && !be) {
        while (pos < b.size() && xml_space(b[pos]))
            ++pos;
        return pos < b.size() && b[pos] == '<';
    }
    if (b[0] != '\0') pos = 2;
    for (; pos + 1 < b.size(); pos += 2) {
        char c = le ? b[pos] : b[pos + 1];
        char zero = le ? b[pos + 1] : b[pos];
        if (zero != '\0') return false;
        if (c == '<') return true;
        if (!xml_space(c)) return false;
    }
    return false;
}

// The file a write changes: the final target of a symbolic link. ExifTool renames its new file
// over the name it is given, which would turn the link into a copy and leave the file it points
// to unedited.
std::string write_target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

bool is_xmp_name(const std::string& path) {
    return exif_core::text::ascii_lower(extension_of(path)) == "xmp";
}

// A file with other hard links keeps its inode only when its contents are replaced in place, as
// the write through a temporary file does. ExifTool's own "_original" backup moves the original
// aside, so that way is left to ExifTool.
bool needs_same_inode(const std::string& file, const exif_core::WriteOptions& opts) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_nlink < 2) return false;
    return !(opts.keep_backup && !opts.backup_folder());
}

constexpr const char kMayHoldNewValue[] = "; the file may already hold the new value";

// After a failed request the ExifTool that ran it has been stopped (see EngineRun), so what it
// left beside the file is nobody's: its unfinished "_exiftool_tmp" would make every later write of
// the file fail with "Temporary file already exists". When the file itself is gone, ExifTool was
// stopped between its two renames and the temporary is the only whole copy: it stays.
void remove_exiftool_temp(const std::string& file, bool existed_before, FileResult& result) {
    fs::path temp = file + "_exiftool_tmp";
    if (existed_before || !exists_no_follow(temp)) return;
    if (exists_no_follow(file))
        ::unlink(temp.c_str());
    else
        result.message += "; the new file was kept at " + lossy(temp.string());
}

}  // namespace

// ExifTool would block on a FIFO or a device and write every file of a folder named as one. A
// file whose extension it does not know and whose content starts like XML (a GPS track, a KML, a
// camera's XML sidecar) it writes as XMP: the file is replaced by a bare XMP packet holding the new
// tags. Only ".xmp" files are XMP on purpose, under the name given and the name ExifTool is handed
// (a link's target).
std::optional<std::string> write_refusal(const std::string& path) {
    struct stat st {};
    int fd = open_regular(path, st);
    if (fd < 0) return not_regular(path);
    Fd guard(fd);
    char head[1024];
    ssize_t got;
    while ((got = ::read(fd, head, sizeof head)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return std::nullopt;
    if (is_xmp_name(path) && is_xmp_name(write_target(path))) return std::nullopt;
    if (looks_like_xml(std::string_view(head, static_cast<std::size_t>(got))))
        return "NOT_WRITABLE: ExifTool would replace this XML file with an XMP packet";
    return std::nullopt;
}

std::optional<std::string> not_regular(const fs::path& path) {
    struct stat st {};
    int fd = open_regular(path, st);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (-fd == EISDIR || -fd == EINVAL) return exif_core::text::errno_text(-fd);
    // A socket cannot be opened at all.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return exif_core::text::errno_text(EINVAL);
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

        FileArgs files;
        auto name = files.name(job.path);
        if (!name) {
            results.push_back(FileResult::failed(job.path, name.error()));
            continue;
        }

        if (is_read_only(job.path)) {
            results.push_back(FileResult::failed(job.path, "READ_ONLY"));
            continue;
        }

        if (auto why = write_refusal(job.path)) {
            results.push_back(FileResult::failed(job.path, *why));
            continue;
        }

        if (auto dir = opts.output()) {
            FileResult r = write_to_output(ctx, job, name.value(), opts, *dir);
            r.message = files.restore(std::move(r.message));
            results.push_back(std::move(r));
            continue;
        }

        std::optional<fs::path> backup;
        if (auto folder = opts.backup_folder()) {
            std::error_code ec;
            fs::create_directories(*folder, ec);
            if (ec) {
                results.push_back(FileResult::failed(
                    job.path, "BACKUP_FAILED: " + exif_core::text::errno_text(ec.value())));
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
                results.push_back(FileResult::failed(
                    job.path, "BACKUP_FAILED: " + exif_core::text::errno_text(err)));
                continue;
            }
            backup = copy;
        }

        RunOutcome outcome;
        FileResult result;
        bool outcome_unknown = false;
        const std::string file = write_target(job.path);
        bool through_temp = needs_same_inode(file, opts);

        fs::path parent = fs::path(file).parent_path();
        if (!through_temp && sandboxed && !parent.empty()) {
            fs::path probe = parent / (".quarlo-desktop-" + std::to_string(::getpid()));
            int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
            } else {
                through_temp = true;
            }
        }
        // The edited file is the link's target, so the target's own name is what ExifTool must
        // read exactly.
        auto target_name = files.name(file);
        if (!target_name) {
            if (backup) ::unlink(backup->c_str());
            results.push_back(FileResult::failed(job.path, target_name.error()));
            continue;
        }
        std::optional<fs::path> made_original;
        if (through_temp) {
            auto staged = private_name("exiftool-write-", extension_of(file));
            if (!staged) {
                if (backup) ::unlink(backup->c_str());
                results.push_back(FileResult::failed(job.path, staged.error()));
                continue;
            }
            fs::path temp = staged.value();
            ::unlink(temp.c_str());
            auto args = job.args;
            args.insert(args.end(), {"-o", temp.string(), target_name.value()});
            outcome = ctx.run(args);
            result = from_outcome(job.path, outcome);
            if (outcome.output) {
                if (is_regular(temp)) {
                    struct stat st {};
                    bool have_time = ::stat(file.c_str(), &st) == 0;
                    if (int err = overwrite_contents(temp, file)) {
                        // The original may be cut short now: the edited copy and any backup are
                        // what is left, so both stay.
                        result = FileResult::failed(job.path, exif_core::text::errno_text(err) +
                                                                  "; the edited file was kept at " +
                                                                  lossy(temp.string()));
                        outcome_unknown = true;
                    } else {
                        ::unlink(temp.c_str());
                        if (opts.preserve_file_date && have_time) {
                            struct timespec times[2];
                            times[0].tv_sec = 0;
                            times[0].tv_nsec = UTIME_OMIT;
                            times[1] = st.st_mtim;
                            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
                        }
                        result.changed = true;
                    }
                } else if (result.message.empty()) {
                    result.message = "UNCHANGED";
                    result.changed = false;
                }
            } else {
                // The file itself was not touched; the stopped ExifTool's partial copy goes.
                ::unlink(temp.c_str());
                if (outcome.sent) outcome_unknown = true;
            }
        } else {
            const bool temp_existed = exists_no_follow(file + "_exiftool_tmp");
            auto write_args =
                files.is_alias(target_name.value())
                    ? alias_write_args(file, opts, made_original)
                    : exif_core::Result<std::vector<std::string>, std::string>(opts.args());
            if (!write_args) {
                if (backup) ::unlink(backup->c_str());
                results.push_back(FileResult::failed(job.path, write_args.error()));
                continue;
            }
            auto args = concat(job.args, write_args.value());
            args.push_back(target_name.value());
            outcome = ctx.run(args);
            result = from_outcome(job.path, outcome);
            // A request that reached ExifTool and never answered may have rewritten the file.
            if (!outcome.output && outcome.sent) {
                outcome_unknown = true;
                result.message += kMayHoldNewValue;
                remove_exiftool_temp(file, temp_existed, result);
            }
        }

        if (backup && !result.changed && !outcome_unknown) ::unlink(backup->c_str());
        if (made_original && !result.changed && !outcome_unknown) ::unlink(made_original->c_str());
        result.message = files.restore(std::move(result.message));
        results.push_back(std::move(result));
    }
    emit({n, n, ""});
    return results;
}

}  // namespace quarlo::commands
