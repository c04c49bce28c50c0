#include "runner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace map_bridge {

namespace {

// Started once and never stopped: requests that the platform has not answered may still be
// running when the program exits, and their callbacks need the loop to the end.
GMainContext* start_thread() {
    GMainContext* ctx = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    std::thread([ctx, loop] {
        // Async D-Bus calls made here deliver their callbacks to this context.
        g_main_context_push_thread_default(ctx);
        g_main_loop_run(loop);
    }).detach();
    return ctx;
}

struct Task {
    std::function<void()> fn;
};

gboolean run_task(gpointer data) {
    static_cast<Task*>(data)->fn();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    delete static_cast<Task*>(data);
}

// The meeting point of one call: the caller waits on it, the first finish fills it.
struct Box {
    std::mutex mutex;
    std::condition_variable filled;
    std::optional<Reply> value;
};

std::atomic<double> g_status_timeout{5.0};

}  // namespace

GMainContext* context() {
    static GMainContext* ctx = start_thread();
    return ctx;
}

void post(std::function<void()> fn) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, run_task, new Task{std::move(fn)}, free_task);
    g_source_attach(source, context());
    g_source_unref(source);
}

guint after(double seconds, std::function<void()> fn) {
    const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 4.0e9) : 0.0;
    GSource* source = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(source, run_task, new Task{std::move(fn)}, free_task);
    const guint id = g_source_attach(source, context());
    g_source_unref(source);
    return id;
}

void cancel_timer(guint id) {
    if (GSource* source = g_main_context_find_source_by_id(context(), id)) g_source_destroy(source);
}

std::string run(double timeout, std::function<void(Finish)> body) {
    auto box = std::make_shared<Box>();
    Finish finish = [box](Reply reply) {
        std::lock_guard lock(box->mutex);
        if (box->value) return;
        box->value = std::move(reply);
        box->filled.notify_one();
    };
    post([body = std::move(body), finish] { body(finish); });

    // A NaN, negative or absurd time-out must not turn into an endless or overflowing wait.
    const double seconds = std::isfinite(timeout) ? std::clamp(timeout, 0.0, 1.0e7) : 0.0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    Reply value;
    {
        std::unique_lock lock(box->mutex);
        if (!box->filled.wait_until(lock, deadline, [&] { return box->value.has_value(); }))
            box->value = Reply{{"error", "TIMEOUT"}};
        value = *box->value;
    }
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

double status_timeout() {
    return g_status_timeout.load();
}
void set_status_timeout(double seconds) {
    g_status_timeout.store(seconds);
}

}  // namespace map_bridge
