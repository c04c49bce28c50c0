/*
 * Wires the write loop's callbacks to application state; the returned closures keep references, so
 * the AppState and its Events must outlive them.
 */
#include "commands/bind.hpp"

#include "state/app_state.hpp"

namespace quarlo::commands {

EngineRun engine_run(AppState& state) {
    return [&state](const std::vector<std::string>& args) {
        bool sent = false;
        auto r = state.ensure_engine<exif_core::Output>(
            [&](exif_core::ExifTool& engine)
                -> exif_core::Result<exif_core::Output, exif_core::ExifToolError> {
                // Set only once an engine was obtained, so a failed outcome shows whether the
                // request ever reached ExifTool.
                sent = true;
                return engine.run(args);
            });
        if (r) return RunOutcome{std::move(r).value(), "", true};
        return RunOutcome{std::nullopt, r.error(), sent};
    };
}

WriteContext write_context(Context& c) {
    Events& events = c.events;
    return WriteContext{engine_run(c.state), c.state.cancel(),
                        [&events](const Progress& p) { events.emit("progress", to_json(p)); }};
}

}  // namespace quarlo::commands
