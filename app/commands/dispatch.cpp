/*
 * Routes a named call from the page to its command and delivers one answer for it.
 * dispatch_command looks the name up in the static table, then either runs the handler on the
 * calling thread or hands it to the runtime. Both ways go through run_guarded, which turns
 * exceptions into failed results. Handlers decode their arguments before they build a write
 * context, so a bad argument stops the call before any file is touched.
 */
#include "commands/dispatch.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "commands/batch.hpp"
#include "commands/bind.hpp"
#include "commands/engine.hpp"
#include "commands/tags.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {

namespace {

using J = nlohmann::ordered_json;

// Without this translation run_guarded would still report the failure, but under the command's
// name alone and without the "op" key.
BatchOp decode_op(const Args& a) {
    try {
        return parse_batch_op(a.required("op"));
    } catch (const DecodeError& e) {
        throw a.error("op", e.what());
    }
}
constexpr Runs Sync = Runs::Sync;
constexpr Runs Async = Runs::Async;

// Each row: the name, where it runs, and the body, which decodes its arguments in order and calls
// the command. Argument keys are the page's camelCase names.
const Command kCommands[] = {
    // Application shell
    {"engine_status", Async, [](const Args&, Context& c) { return engine_status(c.state); }},
    {"set_exiftool_path", Async,
     [](const Args& a, Context& c) { return set_exiftool_path(c.state, a.opt_string("path")); }},
    {"debug_result", Sync,
     [](const Args& a, Context&) -> CommandResult {
         (void)a.u64("id");
         (void)a.string("value");
         // The arguments are decoded and dropped, so a bad one still fails the call.
         return J(nullptr);
     }},

    // Metadata reading and editing
    {"write_tag", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         auto key = a.string("key");
         auto value = a.string("value");
         auto raw = a.boolean("raw");
         auto is_list = a.boolean("isList");
         auto opts = a.record<exif_core::WriteOptions>("opts");
         auto ctx = write_context(c);
         return to_json(write_tag(ctx, paths, key, value, raw, is_list, opts));
     }},
    {"delete_tags", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         auto keys = a.strings("keys");
         auto opts = a.record<exif_core::WriteOptions>("opts");
         auto ctx = write_context(c);
         return to_json(delete_tags(ctx, paths, keys, opts));
     }},
    {"run_batch", Async,
     [](const Args& a, Context& c) -> CommandResult {
         // Decoded first, so a faulty operation is reported ahead of faulty paths or options.
         BatchOp op = decode_op(a);
         auto paths = a.strings("paths");
         auto opts = a.record<exif_core::WriteOptions>("opts");
         auto ctx = write_context(c);
         return to_json(run_batch(ctx, op, paths, opts));
     }},
    {"cancel", Sync,
     [](const Args&, Context& c) -> CommandResult {
         // Runs as Sync so that it need not wait behind the write it is meant to stop.
         // write_context hands out this same flag.
         c.state.cancel().exchange(true);
         return J(nullptr);
     }},

    // Places and location
    {"map_provider", Sync,
     [](const Args& a, Context&) -> CommandResult {
         (void)a.opt_string("requested");
         return J("mapkit");
     }},
    {"free_engine", Sync, [](const Args&, Context&) -> CommandResult { return J("apple"); }},
};

// find_command rejects names outside these bounds without searching, so a new row with a shorter
// or longer name stays unreachable until they are widened. "cancel", at 6 characters, sits on the
// lower bound.
constexpr std::size_t kMinName = 6;
constexpr std::size_t kMaxName = 22;

CommandResult run_guarded(const Command& cmd, const Json& args, Context& ctx) {
    try {
        Args decoded(cmd.name, args);
        return cmd.handler(decoded, ctx);
    } catch (const ArgError& e) {
        // Passed on as it is; other exceptions get the command name in front.
        return exif_core::fail(std::string(e.what()));
    } catch (const std::exception& e) {
        // No exception crosses the bridge: an unexpected one still answers the call.
        return exif_core::fail(std::string(cmd.name) + ": " + e.what());
    }
}

}  // namespace

std::span<const Command> command_table() {
    return kCommands;
}

const Command* find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [&](const Command& c) { return c.name == name; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

std::string unknown_command_error(std::string_view name) {
    return "unknown command `" + std::string(name) + "`";
}

bool dispatch_command(Invocation& invocation, Context& ctx) {
    const Command* cmd = find_command(invocation.name);
    // The invocation is still intact here, so the caller can answer the unknown name itself.
    if (!cmd) return false;
    if (cmd->runs == Runs::Sync) {
        invocation.answer(run_guarded(*cmd, invocation.args, ctx));
        return true;
    }
    // The arguments and the answer callback move into the task, leaving the invocation without
    // them. `ctx` is held by reference and must outlive the task; `cmd` points into the static
    // table.
    ctx.runtime.spawn([cmd, args = std::move(invocation.args),
                       answer = std::move(invocation.answer),
                       &ctx]() mutable { answer(run_guarded(*cmd, args, ctx)); });
    return true;
}

}  // namespace quarlo::commands
