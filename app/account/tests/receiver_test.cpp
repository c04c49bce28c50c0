/*
 * Drives the loopback receiver of browser redirects over a real socket. A helper binds a listener
 * and runs the wait on a second thread, while the test plays the browser and then reads the
 * outcome from a future, flattened to one string. The tests cover how the query decides the
 * outcome, which requests get a 404, and how a silent peer, a cancel and a timeout end. The
 * request-line parser is tested alone, without a socket.
 */
#include "account/receiver.hpp"

#include "loopback.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quarlo::account {
namespace {

using testing::browser_get;
using testing::browser_request;
using testing::connect_loopback;
using namespace std::chrono_literals;

const std::string kState = "s7ate-XYZ_0123456789ab";

struct Waiting {
    std::uint16_t port;
    std::future<exif_core::Result<std::string, std::string>> result;
};

// The flag is captured by reference and must outlive the future. Tests declare it before the
// Waiting: locals die in reverse order, and a future from std::async blocks in its destructor
// until the task ends, so an early ASSERT return leaves no dangling flag.
Waiting start_wait(std::atomic<bool>& cancel, const std::string& wanted = "code",
                   ReceiverLimits limits = {}) {
    auto listener = Listener::bind_loopback();
    EXPECT_TRUE(listener.ok());
    // Read the port now, because the next statement moves the listener into the task.
    std::uint16_t port = listener->port();
    auto result = std::async(std::launch::async,
                             [l = std::move(listener).value(), &cancel, wanted, limits]() mutable {
                                 return wait_for(std::move(l), kState, cancel, wanted, limits);
                             });
    return {port, std::move(result)};
}

std::string outcome(exif_core::Result<std::string, std::string> r) {
    return r.ok() ? "value:" + r.value() : "error:" + r.error();
}

// The first "=" splits a pair, so "c=1=2" gives c the value "1=2". A key without "=" gets an empty
// value, and the gap in "&&" yields no pair.
TEST(RequestLine, QueryPairsAreSplitAndDecoded) {
    using P = QueryPairs;
    struct Case {
        const char* line;
        P pairs;
    } cases[] = {
        {"GET /?code=4%2F0Ab&state=xy HTTP/1.1\r\n", P{{"code", "4/0Ab"}, {"state", "xy"}}},
        {"GET /cb?a&&b=&c=1=2 HTTP/1.1", P{{"a", ""}, {"b", ""}, {"c", "1=2"}}},
        {"GET /?x=a+b%20c HTTP/1.1", P{{"x", "a b c"}}},
        {"GET /favicon.ico HTTP/1.1", P{}},
        {"GET", P{}},
        {"", P{}},
        {"  GET\t/?k=v   HTTP/1.1", P{{"k", "v"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_request_line(c.line), c.pairs) << c.line;
}

// A missing or differently cased state gives STATE_MISMATCH, whatever else the query holds. With
// the right state an error beats a code, and the first of two codes wins.
TEST(Receiver, RedirectOutcomes) {
    struct Case {
        const char* target;
        const char* outcome;
    } cases[] = {
        {"/?code=4%2F0Ab-c&scope=email&state=s7ate-XYZ_0123456789ab", "value:4/0Ab-c"},
        {"/?state=s7ate-XYZ_0123456789ab&error=access_denied", "error:CANCELLED"},
        {"/?state=s7ate-XYZ_0123456789ab&error=cancelled", "error:CANCELLED"},
        {"/?error=access_denied", "error:STATE_MISMATCH"},
        {"/?code=abc&state=s7ate-XYZ_0123456789aB", "error:STATE_MISMATCH"},
        {"/?code=abc", "error:STATE_MISMATCH"},
        {"/?code=abc&error=server_error&state=s7ate-XYZ_0123456789ab", "error:server_error"},
        {"/any/path?state=s7ate-XYZ_0123456789ab&code=first&code=second", "value:first"},
    };
    for (const auto& c : cases) {
        std::atomic<bool> cancel{false};
        // Each case needs its own wait, since a matching redirect ends it and a future can be read
        // only once.
        auto w = start_wait(cancel);
        auto reply = browser_get(w.port, c.target);
        EXPECT_EQ(outcome(w.result.get()), c.outcome) << c.target;
        // The browser sees the closing page whatever the outcome.
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *reply;
        EXPECT_NE(reply->find("Content-Length: " + std::to_string(DONE_PAGE.size()) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(reply->substr(reply->size() - DONE_PAGE.size()), DONE_PAGE);
    }
}

TEST(Receiver, UnrelatedRequestsGet404AndTheWaitGoesOn) {
    std::atomic<bool> cancel{false};
    auto w = start_wait(cancel, "refresh");
    const std::string not_found =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(browser_get(w.port, "/favicon.ico"), not_found);
    EXPECT_EQ(browser_get(w.port, "/?code=x&state=" + kState), not_found);  // not what is wanted
    EXPECT_EQ(browser_request(w.port, "\xFF\xFE /?refresh=x&state=" + kState + " HTTP/1.1\r\n"),
              not_found);  // not UTF-8
    // This request never ends its line, yet an answer is still expected.
    EXPECT_EQ(browser_request(w.port, "GET /?refresh=" + std::string(20000, 'a')), not_found);
    browser_get(w.port, "/?refresh=rt%3D&state=" + kState);
    EXPECT_EQ(outcome(w.result.get()), "value:rt=");
}

TEST(Receiver, SilentPeerCannotHoldTheWait) {
    std::atomic<bool> cancel{false};
    ReceiverLimits limits;
    limits.connection = 200ms;
    auto w = start_wait(cancel, "code", limits);
    // The silent peer connects before the real redirect, so the value arrives only if the wait
    // gets past it.
    int silent = connect_loopback(w.port);  // connects and never sends a line
    ASSERT_GE(silent, 0);
    browser_get(w.port, "/?code=c1&state=" + kState);
    EXPECT_EQ(outcome(w.result.get()), "value:c1");
    ::close(silent);
}

TEST(Receiver, CancelEndsTheWait) {
    std::atomic<bool> cancel{false};
    auto w = start_wait(cancel);
    // A connection in progress does not delay the cancel either.
    int pending = connect_loopback(w.port);
    // Gives the waiting thread time to take up the pending connection before the cancel.
    std::this_thread::sleep_for(50ms);
    cancel.store(true);
    EXPECT_EQ(outcome(w.result.get()), "error:CANCELLED");
    ::close(pending);
    EXPECT_EQ(connect_loopback(w.port), -1) << "the listener is closed";
}

TEST(Receiver, TimeoutClosesTheListener) {
    std::atomic<bool> cancel{false};
    ReceiverLimits limits;
    limits.wait = 300ms;
    limits.tick = 20ms;
    auto w = start_wait(cancel, "code", limits);
    EXPECT_EQ(outcome(w.result.get()), "error:TIMEOUT");
    EXPECT_FALSE(browser_get(w.port, "/?code=late&state=" + kState).has_value());
}

}  // namespace
}  // namespace quarlo::account
