#pragma once
#include <unistd.h>

#include <cerrno>

namespace quarlo::commands {

// Closes a descriptor on every way out of a scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // The close error matters for a file just written: it may be the first report of a full disk.
    int close() {
        int r = ::close(fd);
        fd = -1;
        return r == 0 ? 0 : errno;
    }
};

}  // namespace quarlo::commands
