#pragma once
// The worker pool for thumbnail requests: a few threads, newest request first, so the tiles the
// user looks at now are rendered before those scrolled past.
//
// Threads: `State::mutex` guards the job list only while a job is appended or taken; jobs run
// without it. Workers are detached and block on `State::signal` when idle.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarlo::media_pool {

using Job = std::function<void()>;
// Starts a named thread running `body`; false when no thread could be started.
using ThreadStarter = std::function<bool(const std::string& name, std::function<void()> body)>;

// clamp(hardware threads / 2, 2, 6); 2 when the count is unknown (0).
std::size_t worker_count(unsigned hardware_threads);

bool start_named_thread(const std::string& name, std::function<void()> body);

class Pool {
  public:
    explicit Pool(std::size_t workers, const ThreadStarter& start = start_named_thread);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Runs `job` on a worker; when no worker runs at all, on a thread of its own (or in place),
    // so that every request is still answered.
    void submit(Job job);

    std::size_t workers() const { return started_; }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable signal;
        std::vector<Job> jobs;
        bool stopping = false;
    };
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::size_t started_ = 0;
};

// The process-wide pool, made with its workers on first use.
Pool& pool();

}  // namespace quarlo::media_pool
