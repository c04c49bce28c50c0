/*
 * Runs submitted jobs on detached workers that share one state block. A submitted job is pushed on
 * the list's end, and a woken worker takes from that same end and runs it unlocked. If no worker
 * could be started, submit falls back to a single-use thread, then to the caller's own.
 */
#include "media/media_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace quarlo::media_pool {

std::size_t worker_count(unsigned hardware_threads) {
    if (hardware_threads == 0) return 2;
    // 4 hardware threads give 2 workers, 8 give 4 and 32 give 6.
    return std::clamp<std::size_t>(hardware_threads / 2, 2, 6);
}

bool start_named_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread t([name, body = std::move(body)] {
            // Linux keeps at most 15 bytes of a thread name.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            body();
        });
        t.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

Pool::Pool(std::size_t workers, const ThreadStarter& start) : state_(std::make_shared<State>()) {
    for (std::size_t i = 0; i < workers; ++i) {
        // Each worker owns a share of the state, so it stays valid after the pool is destroyed.
        auto state = state_;
        if (start("media-" + std::to_string(i), [state] { work(state); })) ++started_;
    }
}

Pool::~Pool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->signal.notify_all();
}

void Pool::work(const std::shared_ptr<State>& state) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(state->mutex);
            state->signal.wait(lock, [&] { return !state->jobs.empty() || state->stopping; });
            // An empty list here means stopping; jobs still queued are run before the worker
            // leaves.
            if (state->jobs.empty()) return;
            job = std::move(state->jobs.back());
            state->jobs.pop_back();
        }
        // A job that throws must not end the worker, nor with it the program.
        try {
            job();
        } catch (...) {
        }
    }
}

void Pool::submit(Job job) {
    if (started_ == 0) {
        // Shared, so the job is still at hand if the thread cannot be started.
        auto shared = std::make_shared<Job>(std::move(job));
        if (!start_named_thread("media-job", [shared] { (*shared)(); })) (*shared)();
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->signal.notify_one();
}

Pool& pool() {
    static Pool instance(worker_count(std::thread::hardware_concurrency()));
    return instance;
}

}  // namespace quarlo::media_pool
