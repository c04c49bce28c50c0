#pragma once
// The per-file write loop behind every command that changes metadata, and the records and helpers
// the writing commands share (FileResult, Progress, unique_path, is_read_only).
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/file_args.hpp"
#include "exif_core/args.hpp"
#include "exif_core/exiftool.hpp"

namespace quarlo::commands {

using ojson = nlohmann::ordered_json;

struct FileResult {
    std::string path;
    bool ok = false;
    bool changed = false;
    std::optional<std::string> output;
    std::string message;

    static FileResult failed(std::string path, std::string message) {
        return {std::move(path), false, false, std::nullopt, std::move(message)};
    }
    bool operator==(const FileResult&) const = default;
};
ojson to_json(const FileResult& r);
ojson to_json(const std::vector<FileResult>& results);

struct Progress {
    std::size_t done = 0;
    std::size_t total = 0;
    std::string name;
    bool operator==(const Progress&) const = default;
};
ojson to_json(const Progress& p);

// One file and the ExifTool arguments of its edit (without the file, the output option and the
// overwrite options, which the loop adds).
struct Job {
    std::string path;
    std::vector<std::string> args;
};

// What one ExifTool request came to. `sent` tells whether the request reached ExifTool: after a
// failure with `sent` set, the file may already have been rewritten.
struct RunOutcome {
    std::optional<exif_core::Output> output;
    std::string error;  // "EXIFTOOL_NOT_FOUND" or the ExifTool error text when output is empty
    bool sent = false;
};

// Runs one request with the engine acquired for that request only (lock, start when empty, stop
// and empty the slot after a failed request).
using EngineRun = std::function<RunOutcome(const std::vector<std::string>& args)>;
using ProgressSink = std::function<void(const Progress&)>;

// Everything the loop needs from the application: the engine, the shared cancel flag and the
// "progress" event.
struct WriteContext {
    EngineRun run;
    std::atomic<bool>& cancel;
    ProgressSink progress;
};

// Writes each job's file in order. A file that is not a regular file, or that ExifTool would
// rewrite as a bare XMP packet (XML under any name but ".xmp"), is refused untouched; a symbolic
// link is written at its target, and a file with other hard links keeps its inode.
std::vector<FileResult> run_each(WriteContext& ctx, const std::vector<Job>& jobs,
                                 const exif_core::WriteOptions& opts);

FileResult summary_result(const std::string& path, const exif_core::WriteSummary& summary);

// True when the file has no write permission bit at all or carries the immutable attribute; false
// when its status cannot be read (the write then fails on its own).
bool is_read_only(const std::filesystem::path& path);

// A regular file at `p`, links followed.
bool is_regular(const std::filesystem::path& p);

// The path itself when nothing is there, else the first free "stem-N.ext". A dangling symbolic
// link counts as taken, so nothing is ever written through one.
std::filesystem::path unique_path(const std::filesystem::path& path);
// A free name in `dir` for the file named by `path`.
std::filesystem::path unique_in(const std::filesystem::path& dir,
                                const std::filesystem::path& path);

// The last component of a path as text, or "" when it has none.
std::string file_name_text(const std::filesystem::path& path);

// Moves `from` to `to` without ever replacing a file at `to` (also across file systems).
// Returns the system error text on failure.
std::optional<std::string> move_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// Opens a user's file for reading without ever blocking (a FIFO or a device at the path would
// hang the caller or stream without end) and only when it is a regular file, links followed.
// Returns the descriptor, or minus the error number: EISDIR for a folder, EINVAL for anything else
// that is not a regular file.
int open_regular(const std::filesystem::path& path, struct stat& st);

// The error text for something at `path` that is not a regular file (a folder, a FIFO, a device,
// a socket); nothing for a regular file and for a path that is missing or cannot be read, which
// the caller's own open reports.
std::optional<std::string> not_regular(const std::filesystem::path& path);

// Why a file must not be handed to ExifTool for writing, or nothing: it is not a regular file
// (ExifTool would block on a FIFO or a device and write every file of a folder named as one), or
// it starts like XML under a name other than ".xmp", which ExifTool would write as a bare XMP
// packet in place of the file's own content (a GPS track, a KML, a camera's XML sidecar).
std::optional<std::string> write_refusal(const std::string& path);

// Copies everything from `in` to `out` and syncs `out` when asked. Returns the error number, or 0.
int copy_fd(int in, int out, bool sync);

}  // namespace quarlo::commands
