/*
 * Reads a whole regular file into a string or a byte vector while holding at most one byte more
 * than the caller's limit. Both public functions share one template, which checks type and size by
 * path, opens the file, checks again on the descriptor and then reads until the end or the
 * ceiling. Failures come back as error numbers.
 */
#include "core/bounded_read.hpp"
#include "core/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quarlo::commands {

namespace {

int kind_error(const struct stat& st, std::size_t limit) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > limit) return EFBIG;
    return 0;
}

template <class Buffer>
exif_core::Result<Buffer, int> read_bounded(const std::filesystem::path& path, std::size_t limit,
                                            Links links) {
    // The type is checked before opening, too: opening some devices already does something.
    struct stat before {};
    if ((links == Links::Follow ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) !=
        0)
        return exif_core::fail(errno);
    // Only lstat can report a link, so this applies to Links::Refuse alone.
    if (S_ISLNK(before.st_mode)) return exif_core::fail(ELOOP);
    if (int err = kind_error(before, limit)) return exif_core::fail(err);
    // Opened without blocking so that a FIFO put at the path since is refused instead of waited
    // on.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return exif_core::fail(errno);
    Fd closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return exif_core::fail(errno);
    // Repeated on the descriptor, since the path may by now lead to another file than the one
    // examined before opening.
    if (int err = kind_error(st, limit)) return exif_core::fail(err);
    int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);

    // The file may grow after the status was taken: never read more than one byte past the limit.
    std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
    Buffer bytes;
    // The spare byte lets an unchanged file finish with a zero read and no regrowth: 10 bytes
    // under a limit of 100 use a buffer of 11.
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, want));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= want) break;
            // A file reporting size 0 starts with 1 byte, jumps to 4096 and then doubles, capped
            // at want.
            bytes.resize(
                std::min<std::size_t>(std::max<std::size_t>(bytes.size() * 2, 4096), want));
        }
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return exif_core::fail(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // With a limit of 10, want is 11, so an eleventh byte read proves the file too large.
    if (got > limit) return exif_core::fail(EFBIG);
    bytes.resize(got);
    return bytes;
}

}  // namespace

exif_core::Result<std::string, int> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t limit, Links links) {
    return read_bounded<std::string>(path, limit, links);
}

exif_core::Result<std::vector<std::uint8_t>, int> read_regular_bytes(
    const std::filesystem::path& path, std::size_t limit, Links links) {
    return read_bounded<std::vector<std::uint8_t>>(path, limit, links);
}

}  // namespace quarlo::commands
