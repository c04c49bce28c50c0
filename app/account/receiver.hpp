#pragma once
// The one-shot HTTP listener on 127.0.0.1 that a browser sign-in comes back to. It lives only
// for one wait and answers every connection with one of two fixed replies; each connection is
// bounded in line length and time so that a local peer can neither hold the wait nor grow it.
#include <exif_core/result.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo::account {

extern const std::string_view DONE_PAGE;

struct ReceiverLimits {
    std::chrono::milliseconds wait{300'000};      // the whole wait
    std::chrono::milliseconds tick{150};          // how often the cancel flag is read
    std::chrono::milliseconds connection{5'000};  // one connection's request line
    std::size_t max_line = 16 * 1024;             // a longer request line is not a redirect
};

class Listener {
  public:
    // Bound to 127.0.0.1 on a port the system picks.
    static exif_core::Result<Listener, std::string> bind_loopback();

    Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }

  private:
    Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The decoded query pairs of a request line's target, in order.
QueryPairs parse_request_line(std::string_view line);

// Waits for the redirect that carries `wanted` (or "error") with the expected state, and
// answers its value. Fails with "TIMEOUT", "CANCELLED", "STATE_MISMATCH", the provider's error
// value or a system error text. The listener is closed when this returns, in every case.
exif_core::Result<std::string, std::string> wait_for(Listener listener,
                                                     const std::string& expected_state,
                                                     const std::atomic<bool>& cancel,
                                                     const std::string& wanted,
                                                     const ReceiverLimits& limits = {});

}  // namespace quarlo::account
