#pragma once
// What the app's unit tests share: scratch folders and whole-file reads (fixtures::TempDir and
// fixtures::slurp, which exif-core's tests use too) and an AppState that finds no ExifTool, for
// commands that must work, or fail clearly, without one.
#include <optional>
#include <string_view>

#include "../../exif-core/tests/image_fixtures.hpp"
#include "state/app_state.hpp"

namespace quarlo::testing {

// An environment with no variables and no programs on the search path.
inline LocateEnv no_engine() {
    return {[](const char*) { return std::nullopt; },
            [](std::string_view) { return std::nullopt; }};
}

inline AppState state_without_exiftool() {
    return AppState(std::nullopt, no_engine());
}

}  // namespace quarlo::testing
