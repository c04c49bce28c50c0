#pragma once
// The async runtime: a pool of worker threads for asynchronous commands, whose tasks may block on
// ExifTool requests, and a separate blocking pool for long waits (rate-limit sleeps, searches,
// the account's loopback wait), so those never starve the workers. Tasks are never awaited or
// aborted by their spawner; the pools are joined when the runtime is destroyed.
#include <cstddef>
#include <functional>
#include <future>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quarlo::commands {

class Runtime {
  public:
    Runtime(std::size_t workers, std::size_t blocking);
    // Sized from the machine: 4 to 16 workers, 8 blocking threads.
    static std::size_t default_workers();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    template <class F>
    void spawn(F&& task) {
        asio::post(workers_, std::forward<F>(task));
    }
    template <class F>
    void spawn_blocking(F&& task) {
        asio::post(blocking_, std::forward<F>(task));
    }

    // Runs `fn` on the blocking pool and waits for its value (from a worker thread, which stays
    // taken meanwhile: a command that waits long belongs on the blocking pool as a whole).
    template <class F>
    auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto fut = task.get_future();
        asio::post(blocking_, std::move(task));
        return fut.get();
    }

    // Stops accepting work and joins both pools; later spawns are dropped.
    void shutdown();

  private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace quarlo::commands
