/*
 * Exercises a bridge that turns callback-style answers into blocking calls: run() hands a Finish
 * to the given function and returns the reply as text, which most tests parse back and compare.
 * The answer may come at once, from a later after() callback, or never. The last test uses the C
 * functions instead, whose replies go back through mb_free.
 */
#include "runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "map_bridge.h"

namespace {

using map_bridge::Finish;
using map_bridge::Reply;

// Waits (without a deadline of its own) until the bridge thread has run everything queued so far.
void drain_bridge() {
    std::atomic<bool> done{false};
    map_bridge::post([&] { done = true; });
    // The posted lambda writes to a local by reference, so returning before it has run would leave
    // that reference dangling.
    while (!done)
        std::this_thread::yield();
}

TEST(BridgeRunner, TheFirstAnswerWinsAndLaterOnesAreDropped) {
    const auto text = map_bridge::run(30, [](Finish finish) {
        finish(Reply{{"lat", 1.5}});
        finish(Reply{{"lat", 2.5}});
        finish(Reply{{"error", "UNAVAILABLE"}});
    });
    EXPECT_EQ(Reply::parse(text), (Reply{{"lat", 1.5}}));
}

TEST(BridgeRunner, AMissingAnswerGivesTimeout) {
    const auto text = map_bridge::run(0.05, [](Finish) {});
    EXPECT_EQ(Reply::parse(text), (Reply{{"error", "TIMEOUT"}}));
}

TEST(BridgeRunner, ALateAnswerNeverReachesTheCaller) {
    std::atomic<bool> late_delivered{false};
    const auto text = map_bridge::run(0.05, [&](Finish finish) {
        // Answers only after the caller has given up; the reply goes nowhere.
        map_bridge::after(0.2, [&, finish] {
            finish(Reply{{"lat", 9.0}});
            // Set after finish returns, so the wait below also covers the late call itself.
            late_delivered = true;
        });
    });
    EXPECT_EQ(Reply::parse(text), (Reply{{"error", "TIMEOUT"}}));
    while (!late_delivered)
        std::this_thread::yield();
    // The flag flips while the callback is still running; draining lets it return before the
    // captured locals go away.
    drain_bridge();
}

TEST(BridgeRunner, ConcurrentCallersEachGetTheirOwnAnswer) {
    std::vector<std::thread> callers;
    // Sized up front so each thread writes its own element without a lock or reallocation.
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([i, &answers] {
            // Delays run backwards, 8 ms for caller 0 down to 1 ms for caller 7, so answers tend
            // to arrive in reverse order.
            answers[i] = map_bridge::run(30, [i](Finish finish) {
                // Answer from a later turn of the loop, interleaving with the other calls.
                map_bridge::after(0.001 * (8 - i), [i, finish] { finish(Reply{{"n", i}}); });
            });
        });
    for (auto& t : callers)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Reply::parse(answers[i]), (Reply{{"n", i}}));
}

TEST(BridgeRunner, AnAnswerThatCannotBeSerialisedBecomesEmptyObject) {
    const auto text = map_bridge::run(30, [](Finish finish) {
        // The byte 0xff never occurs in valid UTF-8.
        finish(Reply{{"title", "bad \xff utf-8"}});
    });
    EXPECT_EQ(text, "{}");
}

TEST(BridgeRunner, BadTimeoutsDoNotWaitForever) {
    // NaN compares false with everything, so a check such as t < 0 would not catch it.
    for (double t : {-1.0, std::nan(""), 0.0}) {
        const auto text = map_bridge::run(t, [](Finish) {});
        EXPECT_EQ(Reply::parse(text), (Reply{{"error", "TIMEOUT"}})) << t;
    }
}

TEST(BridgeCalls, SearchAndCompletionAreUnavailableAtOnceAndFreeTakesNull) {
    for (char* reply : {mb_search("Paris", 48.85, 2.35), mb_complete("Par", 0, 0)}) {
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(Reply::parse(reply), (Reply{{"error", "UNAVAILABLE"}}));
        mb_free(reply);
    }
    mb_free(nullptr);
}

}  // namespace
