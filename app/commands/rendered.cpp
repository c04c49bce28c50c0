#include "commands/rendered.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/base64.hpp"
#include "core/fd.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace {

// Writes the bytes as a new file at a private name; 0 or the error number.
int write_staged(const fs::path& to, const std::vector<std::uint8_t>& bytes) {
    Fd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.fd < 0) return errno;
    for (std::size_t off = 0; off < bytes.size();) {
        ssize_t w = ::write(fd.fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<std::size_t>(w);
    }
    return fd.close();
}

}  // namespace

exif_core::Result<FileResult, std::string> save_rendered(const EngineRun& run,
                                                         const AllowOne& allow,
                                                         const RenderedCopy& copy) {
    auto bytes = base64::decode(copy.jpeg_base64);
    if (!bytes) return exif_core::fail(std::string("BAD_BASE64: not standard Base64"));
    // A canvas that failed to encode hands over nothing; a 0-byte file would look like a copy.
    if (bytes->empty()) return exif_core::fail(std::string("EMPTY_IMAGE: no image data"));
    if (auto why = refuse_path(copy.dest)) return exif_core::fail(*why);
    FileArgs files;
    std::string source;
    if (copy.keep_metadata) {
        // The source is read by -tagsFromFile, which expands "%" codes in its name.
        auto name = files.name(copy.source, FileArgs::Use::Source);
        if (!name) return exif_core::fail(name.error());
        source = name.value();
    }

    // The file is made and, when asked, tagged under a private name, so that ExifTool neither
    // expands "%" codes in the target's name nor writes through a link planted there, and its
    // in-place rewrite touches nothing of the user's; it is then moved to a free name without
    // replacing anything.
    auto staged = private_name("rendered-", "jpg");
    if (!staged) return exif_core::fail(staged.error());
    if (int err = write_staged(staged.value(), *bytes)) {
        ::unlink(staged.value().c_str());
        return exif_core::fail(exif_core::text::errno_text(err));
    }
    std::optional<std::string> engine_error;
    if (copy.keep_metadata) {
        RunOutcome outcome = run({"-m", "-overwrite_original", "-tagsFromFile", source, "-all:all",
                                  "--ThumbnailImage", "--PreviewImage", "--ImageWidth",
                                  "--ImageHeight", "--ExifImageWidth", "--ExifImageHeight",
                                  "-Orientation#=1", staged.value().string()});
        if (!outcome.output) engine_error = files.restore(outcome.error);
    }
    const fs::path wanted(copy.dest);
    auto placed = place_new_file(staged.value(), [&] { return unique_path(wanted); });
    if (!placed) return exif_core::fail(placed.error());
    if (allow) allow(placed.value());
    if (engine_error) return exif_core::fail(*engine_error);
    return FileResult{copy.source, true, true, exif_core::text::utf8_lossy(placed.value().string()),
                      ""};
}

}  // namespace quarlo::commands
