#pragma once
// Runs one command through the dispatcher the way the shell does and waits for its answer, which
// may come from a worker thread.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch/dispatch.hpp"

namespace quarlo::commands::testing {

// nullopt when no row handles the name.
inline std::optional<CommandResult> call_command(Context& ctx, std::string name,
                                                 nlohmann::json args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<CommandResult> got;
    Invocation inv{std::move(name), std::move(args), [&](CommandResult r) {
                       std::lock_guard lock(m);
                       got.emplace(std::move(r));
                       cv.notify_one();
                   }};
    if (!dispatch_command(inv, ctx)) return std::nullopt;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return got.has_value(); });
    return got;
}

// The answer of a command the table must know; an unknown name fails the test.
inline CommandResult call_known(Context& ctx, std::string name, nlohmann::json args) {
    auto got = call_command(ctx, name, std::move(args));
    if (!got) {
        ADD_FAILURE() << "no command " << name;
        return exif_core::fail(std::string("unknown command"));
    }
    return std::move(*got);
}

}  // namespace quarlo::commands::testing
