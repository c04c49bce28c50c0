/*
 * Checks the size, job order, thread names and fallback of the worker pool that runs media jobs.
 * The tests use latches and a promise instead of sleeps, so their results do not depend on timing.
 * A job that never runs shows as a test that hangs.
 */
#include "media/media_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <latch>
#include <set>

namespace quarlo::media_pool {
namespace {

TEST(MediaPool, worker_count_is_half_the_hardware_threads_between_2_and_6) {
    // Half of 5 is cut to 2, and half of 32 is 16, limited to 6. Zero is what
    // std::thread::hardware_concurrency() answers when the number is unknown.
    struct Case {
        unsigned hw;
        std::size_t want;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {5, 2}, {8, 4}, {12, 6}, {32, 6}};
    for (auto c : cases)
        EXPECT_EQ(worker_count(c.hw), c.want) << c.hw;
}

TEST(MediaPool, newest_job_runs_first) {
    Pool pool(1);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::latch busy(1);
    pool.submit([&] {
        busy.count_down();
        gate.wait();
    });
    // The only worker must be inside the blocking job first; otherwise it could take job 1 before
    // jobs 2 and 3 are queued.
    busy.wait();
    std::mutex m;
    std::vector<int> order;
    std::latch finished(3);
    for (int i = 1; i <= 3; ++i) {
        pool.submit([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            finished.count_down();
        });
    }
    release.set_value();
    finished.wait();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST(MediaPool, workers_are_named_by_index) {
    Pool pool(2);
    EXPECT_EQ(pool.workers(), 2u);
    std::mutex m;
    std::set<std::string> names;
    std::latch both(2);
    for (int i = 0; i < 2; ++i) {
        pool.submit([&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                // The lock ends before the latch. Held across it, it would keep the other job from
                // arriving, and both would wait forever.
                std::lock_guard lock(m);
                names.insert(name);
            }
            both.arrive_and_wait();  // holds both workers, so each job has its own
        });
    }
    both.wait();
    std::lock_guard lock(m);
    EXPECT_EQ(names, (std::set<std::string>{"media-0", "media-1"}));
}

TEST(MediaPool, a_pool_without_workers_still_runs_every_job) {
    std::vector<std::string> tried;
    // Answering false makes each of the three thread starts fail.
    Pool pool(3, [&](const std::string& name, std::function<void()>) {
        tried.push_back(name);
        return false;
    });
    EXPECT_EQ(pool.workers(), 0u);
    EXPECT_EQ(tried, (std::vector<std::string>{"media-0", "media-1", "media-2"}));
    std::latch ran(2);
    pool.submit([&] { ran.count_down(); });
    pool.submit([&] { ran.count_down(); });
    ran.wait();
}

}  // namespace
}  // namespace quarlo::media_pool
