#pragma once
// A timed mutex that hands the lock over in arrival order. The write loop takes the engine lock
// once per file and asks for it again at once; with a plain mutex it can win every time and keep
// a read waiting for a whole batch. Here a read that arrives during file k is served right after
// file k.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quarlo {

class FairTimedMutex {
  public:
    void lock() {
        std::unique_lock guard(m_);
        const std::uint64_t ticket = next_++;
        cv_.wait(guard, [&] { return serving_ == ticket; });
    }

    bool try_lock() {
        std::lock_guard guard(m_);
        if (serving_ != next_) return false;
        ++next_;
        return true;
    }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& d) {
        return try_lock_until(std::chrono::steady_clock::now() + d);
    }

    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock guard(m_);
        const std::uint64_t ticket = next_++;
        if (cv_.wait_until(guard, deadline, [&] { return serving_ == ticket; })) return true;
        // Gave up: the ticket must still be passed on when its turn comes, or everyone after it
        // would wait forever.
        abandoned_.push_back(ticket);
        skip_abandoned();
        cv_.notify_all();
        return false;
    }

    void unlock() {
        std::lock_guard guard(m_);
        ++serving_;
        skip_abandoned();
        cv_.notify_all();
    }

    // Lock requests so far, granted or waiting; lets a test see that a waiter has queued.
    std::uint64_t requests() {
        std::lock_guard guard(m_);
        return next_;
    }

  private:
    void skip_abandoned() {
        for (bool moved = true; moved;) {
            moved = false;
            for (auto it = abandoned_.begin(); it != abandoned_.end(); ++it) {
                if (*it == serving_) {
                    abandoned_.erase(it);
                    ++serving_;
                    moved = true;
                    break;
                }
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::vector<std::uint64_t> abandoned_;
};

}  // namespace quarlo
