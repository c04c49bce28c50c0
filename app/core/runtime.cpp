/*
 * Gives both pools at least one thread and, on shutdown, signals both to stop before joining
 * either, so tasks still queued are abandoned while running ones finish.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace quarlo::commands {

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(std::max<std::size_t>(workers, 1)), blocking_(std::max<std::size_t>(blocking, 1)) {}

std::size_t Runtime::default_workers() {
    // hardware_concurrency may return 0 when the count is unknown; that becomes 4.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

}  // namespace quarlo::commands
