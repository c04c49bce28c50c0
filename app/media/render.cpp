/*
 * Tries a chain of thumbnail sources picked by the lower-cased extension, where a step that yields
 * nothing hands over to the next. Renderer's call operator drives the chain, system_scaled runs
 * one child process in a numbered folder, and first_jpeg cuts one picture out of ExifTool's
 * output. Concurrent runs share the private root and the counter that numbers their folders.
 * remove_private_work_root belongs after the last run: once the root is gone, system_scaled cannot
 * make its folder and returns nothing.
 */
#include "media/render.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/file_args.hpp"
#include "exif_core/text.hpp"

extern char** environ;

namespace quarlo::thumbs {
namespace {

namespace fs = std::filesystem;

template <std::size_t N>
bool in_set(std::string_view e, const std::string_view (&set)[N]) {
    for (auto s : set)
        if (s == e) return true;
    return false;
}

constexpr std::string_view kNative[] = {"jpeg", "jpg", "jpe", "png", "webp"};
constexpr std::string_view kImageTool[] = {"hif", "tif",  "tiff", "gif",
                                           "bmp", "heic", "heif", "avif"};
constexpr std::string_view kVideoTool[] = {"mp4", "mov",  "m4v", "3gp", "3g2",  "avi",
                                           "mts", "m2ts", "lrv", "mpg", "mpeg", "insv"};
// For these extensions ExifTool is reached only when the file is empty, unreadable or over
// read_file's limit, because the file's own bytes are returned first.
constexpr std::string_view kWholeFile[] = {"jpeg", "jpg", "jpe",  "png",  "webp", "gif", "bmp",
                                           "svg",  "tif", "tiff", "avif", "heic", "heif"};

// Owns the private folder for the life of the process and removes it at exit.
struct WorkRoot {
    fs::path path;
    WorkRoot() {
        const char* tmp = std::getenv("TMPDIR");
        fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
        std::string tmpl =
            (base / ("quarlo-desktop-thumb-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp replaces the X's in place, so it needs a writable string. On failure path stays
        // empty, which callers take as having no folder.
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~WorkRoot() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

std::atomic<std::uint64_t> g_work_counter{0};

// Runs `argv` with no input and discarded output; its exit status, or -1 when it did not run.
int run_quiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The pointers borrow from argv's strings, which outlive the spawn call, and the list must end
    // in a null pointer.
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait. Without the retry the child would stay unreaped and its
    // output might be read half written.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal gives -1 like one that never started, so callers need only test
    // for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool starts_jpeg(std::span<const std::uint8_t> b) {
    return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
}

}  // namespace

std::string ext(const fs::path& path) {
    // "Photo.JPG" gives "jpg", while a file named just ".jpg" gives "", because the standard
    // library takes a leading dot as part of the name.
    std::string e = path.filename().extension().string();
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    return exif_core::text::ascii_lower(exif_core::text::utf8_lossy(e));
}

namespace {
std::atomic<const WorkRoot*> g_work_root{nullptr};
}  // namespace

fs::path private_work_root() {
    // Made once, even when threads race to the first call. A failed mkdtemp is not retried: later
    // calls return the same empty path.
    static WorkRoot root;
    g_work_root.store(&root);
    return root.path;
}

void remove_private_work_root() {
    // Only a folder that was made: the exit must not create one to remove it.
    const WorkRoot* root = g_work_root.load();
    std::error_code ec;
    // The static's destructor may run remove_all again later, which is harmless because a missing
    // folder is no error.
    if (root && !root->path.empty()) fs::remove_all(root->path, ec);
}

std::optional<Bytes> system_scaled(const fs::path& path, Tool tool, const ToolPrograms& programs) {
    fs::path root = private_work_root();
    if (root.empty()) return std::nullopt;
    // The atomic counter gives each run its own number, so parallel runs never share "in." or "t."
    // files.
    fs::path work = root / std::to_string(g_work_counter.fetch_add(1));
    if (::mkdir(work.c_str(), 0700) != 0) return std::nullopt;

    // The tool sees a link with a name of our choosing: a file name that begins with "-" or holds
    // the image tool's "[option]" syntax cannot change what the tool does.
    std::error_code ec;
    // A relative link target would be resolved from the work folder, not from the current
    // directory, so the path is made absolute first.
    fs::path source = fs::absolute(path, ec);
    std::string e = ext(path);
    fs::path input = work / ("in." + e);
    std::optional<Bytes> out;
    if (!ec && ::symlink(source.c_str(), input.c_str()) == 0) {
        fs::path result;
        int status = -1;
        if (tool == Tool::Image) {
            result = work / "t.jpg";
            // The ">" in the size makes the tool shrink only, so a small picture is not enlarged.
            status = run_quiet({programs.image.string(), input.string(), "--size", "448x448>", "-o",
                                result.string() + "[Q=82,strip]"});
        } else {
            result = work / "t.png";
            status = run_quiet({programs.video.string(), "-i", input.string(), "-o",
                                result.string(), "-s", "448", "-c", "png"});
        }
        // The result is loaded into memory here because its folder is deleted next.
        if (status == 0) out = read_file(result);
    }
    // remove_all deletes the link itself and does not follow it, so the user's file stays
    // untouched.
    fs::remove_all(work, ec);

    if (!out) return std::nullopt;
    if (tool == Tool::Image) {
        // Exit status 0 alone is not accepted; the output must also begin like a JPEG.
        if (!starts_jpeg(*out)) return std::nullopt;
        return out;
    }
    return scale_bytes(*out);
}

std::vector<std::string> preview_args(const fs::path& path) {
    return {"-b",        "-PreviewImage", "-JpgFromRaw", "-ThumbnailImage",
            "-CoverArt", "-Picture",      path.string()};
}

std::optional<std::span<const std::uint8_t>> first_jpeg(std::span<const std::uint8_t> out) {
    if (!starts_jpeg(out)) return std::nullopt;
    // Looks for an end marker directly followed by a new start marker. For FF D8 AA FF D9 FF D8 BB
    // it stops at i = 3 and keeps the first 5 bytes, end marker included.
    for (std::size_t i = 2; i + 4 <= out.size(); ++i) {
        if (out[i] == 0xFF && out[i + 1] == 0xD9 && out[i + 2] == 0xFF && out[i + 3] == 0xD8)
            return out.first(i + 2);
    }
    return out;
}

std::optional<Bytes> Renderer::operator()(const fs::path& path) const {
    // A FIFO or a device named like a photo would block or never end in every step below, the
    // system tools and ExifTool included.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::string e = ext(path);
    if (in_set(e, kNative)) {
        if (auto b = native_thumbnail(path)) return b;
    }
    if (in_set(e, kImageTool)) {
        if (auto b = system_scaled(path, Tool::Image, programs)) return b;
    } else if (in_set(e, kVideoTool)) {
        if (auto b = system_scaled(path, Tool::Video, programs)) return b;
    }
    if (embedded) {
        if (auto b = embedded(path)) return b;
    }
    if (in_set(e, kWholeFile)) {
        if (auto b = read_file(path); b && !b->empty()) return b;
    }
    if (exiftool) {
        commands::FileArgs files;
        auto name = files.name(path.string());
        if (!name) return std::nullopt;
        auto out = exiftool(preview_args(name.value()));
        if (!out) return std::nullopt;
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(out->data()),
                                            out->size());
        auto jpeg = first_jpeg(bytes);
        if (!jpeg) return std::nullopt;
        if (auto scaled = scale_bytes(*jpeg)) return scaled;
        // When the preview cannot be decoded it is sent unscaled. It is copied because the span
        // points into `out`, which dies on return.
        return Bytes(jpeg->begin(), jpeg->end());
    }
    return std::nullopt;
}

}  // namespace quarlo::thumbs
