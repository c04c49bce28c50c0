#include "core/file_ops.hpp"

#include "exif_core/text.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

int open_regular(const fs::path& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -errno;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (err) {
        ::close(fd);
        return -err;
    }
    return fd;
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

// A new file at `to`, created exclusively, with the permission bits of `from`: a copy of a
// private photo must not be readable by more people than the photo. A partial copy is removed
// again.
int copy_exclusive(const fs::path& from, const fs::path& to, bool sync) {
    struct stat st {};
    int in = open_regular(from, st);
    if (in < 0) return -in;
    Fd source(in);
    // Owner-only until the copy is complete; then the source's bits, whatever the umask says.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    int err = copy_fd(in, out, sync);
    if (!err && ::fchmod(out, st.st_mode & 0777) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    if (err) ::unlink(to.c_str());
    return err;
}

std::optional<std::string> move_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    int err = errno;
    if (err != EXDEV && err != EINVAL && err != ENOSYS) return exif_core::text::errno_text(err);
    // Another file system: copy into a new file, then drop the original.
    if (int e = copy_exclusive(from, to, true)) return exif_core::text::errno_text(e);
    ::unlink(from.c_str());
    return std::nullopt;
}

}  // namespace quarlo::commands
