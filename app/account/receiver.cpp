/*
 * Catches a browser's redirect on a loopback port and hands back one value of its query. Binding
 * comes first, because the port is known only afterwards; the bound socket is then moved into the
 * wait, which takes connections one at a time. A request line is read under a time and size limit
 * and split into pairs. It is then either answered with 404, and the wait goes on, or taken as the
 * redirect, which ends the wait. The cancel flag and the deadlines are polled, so no other thread
 * has to wake the wait.
 */
#include "account/receiver.hpp"

#include "account/text.hpp"
#include "core/fd.hpp"
#include "exif_core/text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarlo::account {

using exif_core::fail;
using exif_core::Result;
using Clock = std::chrono::steady_clock;

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files link to this one.
const std::string_view DONE_PAGE =
    "<!doctype html><meta charset=utf-8><title>Quarlo</title><style>body{font:15px "
    "-apple-system,system-ui,sans-serif;display:grid;place-items:center;height:90vh;color:#333}"
    "</style><p>\u2713 You can close this tab and return to Quarlo.</p>";

namespace {

// The zero length tells the browser that the reply is complete without a body.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The length is taken from the page itself, in bytes, so an edit of the page cannot leave the
// header out of step.
std::string done_reply() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(DONE_PAGE.size()) + "\r\nConnection: close\r\n\r\n" +
           std::string(DONE_PAGE);
}

// Milliseconds to sleep in poll: the time left, but at most one tick and never negative, since a
// negative timeout would make poll wait forever. With 90 ms left and a tick of 150 this gives 90;
// past the deadline it gives 0.
int poll_ms(Clock::time_point until, std::chrono::milliseconds tick) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left < std::chrono::milliseconds(0)) left = std::chrono::milliseconds(0);
    return static_cast<int>(std::min(left, tick).count());
}

// Best effort: the browser may already have gone.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // whole process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

enum class LineEnd { Done, Cancelled, TooLong };

// Reads up to and including the first line feed. The end of the stream, a read error or the
// connection's deadline ends the line with what was read; the cancel flag and the whole wait's
// deadline are still honoured while a slow peer trickles bytes.
LineEnd read_line(int fd, std::string& line, const std::atomic<bool>& cancel,
                  Clock::time_point wait_deadline, const ReceiverLimits& limits) {
    // The stricter limit wins: with 2 s left of the whole wait, a connection gets 2 s and not its
    // default 5 s.
    auto deadline = std::min(Clock::now() + limits.connection, wait_deadline);
    char buf[8192];
    for (;;) {
        if (cancel.load()) return LineEnd::Cancelled;
        if (Clock::now() >= deadline) return LineEnd::Done;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, poll_ms(deadline, limits.tick));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return LineEnd::Done;
        // Only a tick has passed; go round to look at the flag and the deadline again.
        if (r == 0) continue;
        // Peek so that nothing past the line is consumed, then take exactly the line's bytes.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return LineEnd::Done;
        auto chunk = static_cast<std::size_t>(n);
        const void* lf = std::memchr(buf, '\n', chunk);
        // With the line feed at index 15 this takes 16 bytes; without one, the whole chunk is
        // taken and the loop reads on.
        std::size_t take =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1 : chunk;
        n = ::recv(fd, buf, take, 0);
        if (n <= 0) return LineEnd::Done;
        line.append(buf, static_cast<std::size_t>(n));
        // Checked after the append, so the line can overshoot the limit by at most one buffer. It
        // comes before the line feed check, so a complete line that is too long is refused as
        // well.
        if (line.size() > limits.max_line) return LineEnd::TooLong;
        if (lf) return LineEnd::Done;
    }
}

// The first pair wins when a name is repeated. The pointer leads into pairs and is valid only
// while that vector lives unchanged.
const std::string* find(const QueryPairs& pairs, std::string_view name) {
    for (const auto& [k, v] : pairs) {
        if (k == name) return &v;
    }
    return nullptr;
}

}  // namespace

// The socket already listens when this returns, so a browser that connects before the wait starts
// is queued. Port 0 asks the system for a free port, and getsockname reads back which one it
// chose.
Result<Listener, std::string> Listener::bind_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(exif_core::text::errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail(exif_core::text::errno_text(err));
    }
    return Listener(fd, ntohs(addr.sin_port));
}

// Closes the socket held so far before taking the other's, and leaves -1 behind so that only one
// object closes the descriptor.
Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

QueryPairs parse_request_line(std::string_view line) {
    // The target is the second word when the line is split at white space.
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i]))
        ++i;
    while (i < line.size() && !is_space(line[i]))
        ++i;
    while (i < line.size() && is_space(line[i]))
        ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i]))
        ++i;
    std::string_view target = line.substr(start, i - start);

    QueryPairs pairs;
    // An empty line has an empty target and ends here with no pairs, which the wait answers with
    // 404.
    auto q = target.find('?');
    if (q == std::string_view::npos) return pairs;
    std::string_view query = target.substr(q + 1);
    // Pieces are split before they are decoded, so a separator that decoding brings out stays part
    // of its value. For "/?code=a&&state=b" the pairs are code=a and state=b; the empty piece is
    // skipped.
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        // Only the first equals sign splits: "x=1=2" gives the name x and the value "1=2".
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(dec(piece), std::string());
        } else {
            pairs.emplace_back(dec(piece.substr(0, eq)), dec(piece.substr(eq + 1)));
        }
    }
    return pairs;
}

Result<std::string, std::string> wait_for(Listener listener, const std::string& expected_state,
                                          const std::atomic<bool>& cancel,
                                          const std::string& wanted, const ReceiverLimits& limits) {
    int lfd = listener.fd();
    int flags = ::fcntl(lfd, F_GETFL);
    // Non-blocking, so that accept returns at once when nobody is queued and the loop can watch
    // the deadline and the flag.
    if (flags < 0 || ::fcntl(lfd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(exif_core::text::errno_text(errno));
    const auto deadline = Clock::now() + limits.wait;
    for (;;) {
        if (Clock::now() >= deadline) return fail(std::string("TIMEOUT"));
        if (cancel.load()) return fail(std::string("CANCELLED"));
        int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
                // Wait for the next connection, but wake at least once per tick for the flag.
                pollfd p{lfd, POLLIN, 0};
                ::poll(&p, 1, poll_ms(deadline, limits.tick));
                continue;
            }
            return fail(exif_core::text::errno_text(errno));
        }
        commands::Fd conn(cfd);
        std::string line;
        LineEnd end = read_line(conn.fd, line, cancel, deadline, limits);
        if (end == LineEnd::Cancelled) return fail(std::string("CANCELLED"));
        // A cleared line yields no pairs, so refused input takes the same 404 path as a stray
        // request and does not end the wait.
        if (end == LineEnd::TooLong || !exif_core::text::valid_utf8(line)) line.clear();

        QueryPairs pairs = parse_request_line(line);
        const std::string* error = find(pairs, "error");
        const std::string* value = find(pairs, wanted);
        if (!error && !value) {
            // A browser's extra requests (an icon, say) and stray peers.
            send_all(conn.fd, kNotFound);
            continue;
        }
        // The reply goes out before the state is checked, so the browser shows the closing page
        // even when the sign-in then fails.
        send_all(conn.fd, done_reply());
        const std::string* state = find(pairs, "state");
        // Checked before either value is used, so an error without the expected state is also
        // reported as a mismatch.
        if (!state || *state != expected_state) return fail(std::string("STATE_MISMATCH"));
        // An error takes precedence when the query carries both. The two codes for a refusal by
        // the user become the same "CANCELLED" as the flag; other codes are passed on as they are.
        if (error) {
            if (*error == "cancelled" || *error == "access_denied") {
                return fail(std::string("CANCELLED"));
            }
            return fail(*error);
        }
        return *value;
    }
}

}  // namespace quarlo::account
