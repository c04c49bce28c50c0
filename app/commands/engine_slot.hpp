#pragma once
// An engine slot for code that runs without AppState (tests, benchmarks): one ExifTool process,
// started on first use behind the same first-come-first-served lock, and replaced after a failed
// request, as the application's slot does.
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/write.hpp"
#include "exif_core/exiftool.hpp"
#include "state/fair_mutex.hpp"

namespace quarlo::commands {

class EngineSlot {
  public:
    explicit EngineSlot(std::filesystem::path program) : program_(std::move(program)) {}

    RunOutcome run(const std::vector<std::string>& args) {
        std::lock_guard lock(mutex_);
        if (!tool_) {
            auto started = exif_core::ExifTool::start({program_, {}, "PATH"});
            if (!started) return {std::nullopt, started.error().message(), false};
            tool_.emplace(std::move(started).value());
        }
        auto r = tool_->run(args);
        if (!r) {
            tool_->stop();
            tool_.reset();
            return {std::nullopt, r.error().message(), true};
        }
        return {std::move(r).value(), "", true};
    }

    pid_t pid() {
        std::lock_guard lock(mutex_);
        return tool_ ? tool_->pid() : 0;
    }

    // The running process itself, without the lock, for a benchmark's bare driver loop; empty
    // before the first request.
    exif_core::ExifTool* process() { return tool_ ? &*tool_ : nullptr; }

    void stop() {
        std::lock_guard lock(mutex_);
        if (tool_) tool_->stop();
        tool_.reset();
    }

    EngineRun runner() {
        return [this](const std::vector<std::string>& args) { return run(args); };
    }

  private:
    const std::filesystem::path program_;
    FairTimedMutex mutex_;
    std::optional<exif_core::ExifTool> tool_;
};

}  // namespace quarlo::commands
