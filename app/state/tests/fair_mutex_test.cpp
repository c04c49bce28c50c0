/*
 * Checks that the lock is handed over in order of arrival and that a wait which runs out does not
 * hold up later ones. The request counter tells the tests when a second thread is queued.
 */
#include "state/fair_mutex.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using quarlo::FairTimedMutex;

namespace {
void wait_for_requests(FairTimedMutex& m, std::uint64_t n) {
    while (m.requests() < n)
        std::this_thread::yield();
}
}  // namespace

TEST(FairTimedMutex, a_waiter_is_served_before_the_holder_takes_the_lock_again) {
    FairTimedMutex m;
    std::vector<char> order;
    m.lock();
    std::thread reader([&] {
        m.lock();
        order.push_back('r');
        m.unlock();
    });
    // The first lock() counts as one request and the reader's as the second, so the unlock below
    // cannot come before the reader has asked.
    wait_for_requests(m, 2);
    m.unlock();
    m.lock();  // the batch asks again at once for its next file
    order.push_back('b');
    m.unlock();
    reader.join();
    EXPECT_EQ(order, (std::vector<char>{'r', 'b'}));
}

TEST(FairTimedMutex, a_timed_out_waiter_does_not_block_those_after_it) {
    FairTimedMutex m;
    m.lock();
    EXPECT_FALSE(m.try_lock_for(std::chrono::milliseconds(5)));
    EXPECT_FALSE(m.try_lock());
    std::thread later([&] {
        m.lock();
        m.unlock();
    });
    wait_for_requests(m, 3);
    m.unlock();
    later.join();
    // A failure here would mean that the expired request still held a turn.
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}
