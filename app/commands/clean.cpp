#include "commands/clean.hpp"
#include "core/fd.hpp"
#include "exif_core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>

#include "exif_core/format.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/strip.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string lossy(const std::string& s) {
    return exif_core::text::utf8_lossy(s);
}

ssize_t read_some(int fd, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The first bytes of a file, enough to tell the formats apart. Opened without blocking: a FIFO or
// a device at a user's path must not hang the worker. Whatever cannot be read counts as nothing.
Bytes head_of(const std::string& path) {
    Bytes head(16);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    Fd guard(fd);
    ssize_t got = read_some(fd, head.data(), head.size());
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

// The whole file, or the system error number. Only regular files: anything else could stream
// without end.
exif_core::Result<Bytes, int> read_whole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return exif_core::fail(errno);
    Fd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return exif_core::fail(errno);
    if (S_ISDIR(st.st_mode)) return exif_core::fail(EISDIR);
    if (!S_ISREG(st.st_mode)) return exif_core::fail(EINVAL);
    // Read straight into the buffer, sized by the status with room to see the end; a file that
    // grows meanwhile is read on in doubling steps.
    Bytes data(static_cast<std::size_t>(st.st_size) + (1 << 16));
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        ssize_t got = read_some(fd, data.data() + used, data.size() - used);
        if (got < 0) return exif_core::fail(errno);
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    data.resize(used);
    return data;
}

// Writes `bytes` as a new file at `to`; never replaces anything, and a partial file is removed.
int write_new(const fs::path& to, std::span<const std::uint8_t> bytes) {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = 0;
    for (std::size_t off = 0; off < bytes.size() && !err;) {
        ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        off += static_cast<std::size_t>(w);
    }
    // The close error matters for a file just written: it may be the first report of a full disk.
    if (::close(fd) != 0 && !err) err = errno;
    if (err) ::unlink(to.c_str());
    return err;
}

// The native cleaner's copy of a JPEG, PNG or WebP file: the destination appears only once the
// cleaned bytes are complete, so a failure leaves no file behind.
FileResult clean_native(const std::string& path, const fs::path& out_dir, const AllowSink& allow) {
    auto data = read_whole(path);
    if (!data) return FileResult::failed(path, exif_core::text::errno_text(data.error()));
    auto cleaned = exif_core::strip::clean(data.value());
    if (!cleaned) return FileResult::failed(path, cleaned.error().message);
    int err = EEXIST;
    fs::path dest;
    // A file may appear at the chosen name meanwhile: choose again rather than replace it.
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        dest = unique_in(out_dir, path);
        err = write_new(dest, cleaned.value());
    }
    if (err) return FileResult::failed(path, exif_core::text::errno_text(err));
    if (allow) allow(dest);
    return {path, true, true, lossy(dest.string()), ""};
}

std::string extension_of(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

// ExifTool writes the copy with "-o" under a private name, where nothing can be planted (it would
// follow a link at the target and expand "%" codes in the name); the copy is moved into place
// without replacing anything.
FileResult clean_with_exiftool(WriteContext& ctx, const std::string& path, CleanMode mode,
                               const fs::path& out_dir, const AllowSink& allow) {
    FileArgs files;
    auto name = files.name(path);
    if (!name) return FileResult::failed(path, name.error());
    if (auto why = write_refusal(path)) return FileResult::failed(path, *why);
    auto staged = private_name("clean-", extension_of(path));
    if (!staged) return FileResult::failed(path, staged.error());
    auto args = clean_args(mode, path);
    args.push_back("-o");
    args.push_back(staged.value().string());
    args.push_back(name.value());
    RunOutcome outcome = ctx.run(args);
    if (!outcome.output) {
        ::unlink(staged.value().c_str());
        return FileResult::failed(path, files.restore(outcome.error));
    }
    FileResult result = summary_result(path, exif_core::WriteSummary::parse(*outcome.output));
    result.message = files.restore(std::move(result.message));
    // ExifTool's counts do not say whether it wrote the copy (a copy without anything to remove
    // counts as neither updated nor created): the file itself does.
    result.ok = false;
    result.changed = false;
    result.output.reset();
    if (!is_regular(staged.value())) return result;
    auto placed = place_new_file(staged.value(), [&] { return unique_in(out_dir, path); });
    if (!placed) return FileResult::failed(path, placed.error());
    result.ok = true;
    result.changed = true;
    result.output = lossy(placed.value().string());
    if (allow) allow(placed.value());
    return result;
}

std::int64_t now_millis() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The shared temporary directory is open to every user: the per-user folder is made private, and
// one that another user made (or a link planted in its place) is refused rather than written into.
std::optional<std::string> make_private_base(const fs::path& base) {
    std::error_code ec;
    fs::create_directories(base.parent_path(), ec);
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return exif_core::text::errno_text(errno);
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0) return exif_core::text::errno_text(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return "UNSAFE_FOLDER: " + lossy(base.string());
    if ((st.st_mode & 077) != 0 && ::chmod(base.c_str(), 0700) != 0)
        return exif_core::text::errno_text(errno);
    return std::nullopt;
}

}  // namespace

std::optional<CleanMode> clean_mode_from(std::string_view text) {
    if (text == "location") return CleanMode::Location;
    if (text == "personal") return CleanMode::Personal;
    if (text == "all") return CleanMode::All;
    return std::nullopt;
}

std::vector<std::string> clean_args(CleanMode mode, const std::string& path) {
    // ExifTool cannot edit the images embedded after a JPEG (multi-picture previews, stereo
    // views) and keeps them with their own EXIF, GPS included: they go, with their index.
    std::vector<std::string> location{"-gps:all=",
                                      "-*GPS*=",
                                      "-XMP-iptcExt:Location*=",
                                      "-XMP-iptcCore:Location=",
                                      "-City=",
                                      "-Sub-location=",
                                      "-Province-State=",
                                      "-XMP-photoshop:State=",
                                      "-Country*=",
                                      "-Keys:LocationName=",
                                      "-MPF:all=",
                                      "-Trailer:all="};
    switch (mode) {
        case CleanMode::Location:
            return location;
        case CleanMode::Personal:
            location.insert(
                location.end(),
                {"-*SerialNumber*=", "-*Owner*=", "-Artist=", "-Creator=", "-By-line=", "-Make=",
                 "-Model=", "-Software=", "-HostComputer=", "-Author=", "-LastModifiedBy=",
                 "-Company=", "-Manager=", "-XPAuthor=", "-XMP-iptcCore:CreatorContactInfo=",
                 "-Contact=", "-Writer-Editor=", "-CaptionWriter="});
            return location;
        case CleanMode::All:
            if (exif_core::text::ascii_lower(path).ends_with(".pdf")) return {"-all:all="};
            // "-all=" leaves the primary directory of TIFF-based files alone, since it holds the
            // image's structure: the texts it can carry are named one by one.
            return {"-all=",
                    "-CommonIFD0=",
                    "-IFD0:HostComputer=",
                    "-IFD0:DocumentName=",
                    "-IFD0:PageName=",
                    "-IFD0:ProcessingSoftware=",
                    "-IFD0:CameraSerialNumber=",
                    "-tagsFromFile",
                    "@",
                    "-Orientation",
                    "-ICC_Profile",
                    "-ColorSpaceTags"};
    }
    return {};
}

fs::path default_clean_folder() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    // The copies' paths go to the page, which could not name them under such a folder.
    if (ec || !exif_core::quick::representable(tmp.native())) tmp = "/tmp";
    return tmp / "Quarlo" / ("clean-" + std::to_string(now_millis()));
}

exif_core::Result<std::vector<FileResult>, std::string> clean_copies(
    WriteContext& ctx, const AllowSink& allow, const std::vector<std::string>& paths,
    CleanMode mode, const std::optional<std::string>& out_dir) {
    fs::path out;
    if (out_dir) {
        out = *out_dir;
    } else {
        out = default_clean_folder();
        if (auto err = make_private_base(out.parent_path())) return exif_core::fail(*err);
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) return exif_core::fail(exif_core::text::errno_text(ec.value()));
    if (!fs::is_directory(out, ec)) return exif_core::fail(exif_core::text::errno_text(ENOTDIR));

    ctx.cancel.exchange(false);
    auto emit = [&](Progress p) {
        if (ctx.progress) ctx.progress(p);
    };
    const std::size_t n = paths.size();
    std::vector<FileResult> results;
    results.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& path = paths[i];
        emit({i, n, file_name_text(path)});
        if (ctx.cancel.load()) {
            results.push_back(FileResult::failed(path, "CANCELLED"));
            continue;
        }
        if (mode == CleanMode::All && exif_core::strip::detect(head_of(path))) {
            results.push_back(clean_native(path, out, allow));
            continue;
        }
        results.push_back(clean_with_exiftool(ctx, path, mode, out, allow));
    }
    emit({n, n, ""});
    return results;
}

}  // namespace quarlo::commands
