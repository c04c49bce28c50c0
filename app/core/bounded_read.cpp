#include "core/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quarlo::commands {

exif_core::Result<std::string, int> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t limit) {
    // Opened without blocking so that a FIFO at the path is refused instead of waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return exif_core::fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return exif_core::fail(errno);
    if (S_ISDIR(st.st_mode)) return exif_core::fail(EISDIR);
    if (!S_ISREG(st.st_mode)) return exif_core::fail(EINVAL);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return exif_core::fail(EFBIG);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // The file may grow after the status was taken: never read more than one byte past the limit.
    std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
    std::string bytes;
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, want));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= want) break;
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
    if (got > limit) return exif_core::fail(EFBIG);
    bytes.resize(got);
    return bytes;
}

}  // namespace quarlo::commands
