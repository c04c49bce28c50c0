#pragma once
// The one stay-open ExifTool process: locating a program, starting it with a lifeline, framing
// requests on its standard input, reading the answer and the diagnostics, stopping it, and turning
// its write summary lines into counts and messages.
//
// Threads: an `ExifTool` handle has no locks of its own and is used by one thread at a time (the
// owner of the application's engine lock holds it for a whole request). Each running process has
// exactly one stderr reader thread, which feeds an unbounded line channel; the channel is the only
// object the two threads share.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif_core/result.hpp"

namespace exif_core {

// How to start ExifTool: the program to execute and the arguments placed before the fixed
// stay-open arguments (for a perl interpreter: the path of the ExifTool script).
struct Locator {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Where it was found, set by the caller: "custom", "EXIFTOOL_PATH", "bundled" or "PATH".
    std::string source;

    // A locator for `path` when it names an existing regular file (links followed).
    static std::optional<Locator> from_path(const std::filesystem::path& path, std::string source);

    bool operator==(const Locator&) const = default;
};

struct ExifToolError {
    enum class Kind { NotFound, Io, Stopped };
    Kind kind = Kind::Io;
    // Io: the system's error text with its number, "Broken pipe (os error 32)". Stopped: why.
    std::string detail;

    static ExifToolError not_found() { return {Kind::NotFound, {}}; }
    static ExifToolError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
    static ExifToolError io_errno(int err);
    static ExifToolError stopped(std::string detail) { return {Kind::Stopped, std::move(detail)}; }

    // "ExifTool was not found", "ExifTool I/O error: {detail}", "ExifTool stopped: {detail}".
    std::string message() const;

    bool operator==(const ExifToolError&) const = default;
};

// The answer of one request.
struct Output {
    // Everything ExifTool wrote to standard output for the request, the ready line removed.
    std::string stdout_bytes;
    // The standard error lines of the request, each followed by "\n".
    std::string stderr_text;
};

// Bounds of one request for callers that cannot wait for ever or hold everything a file may
// make ExifTool print (previews of files from anywhere).
struct RunLimits {
    // Counted from the moment the request is sent.
    std::optional<std::chrono::milliseconds> deadline;
    // Standard output bytes.
    std::size_t max_output = SIZE_MAX;
};

// What a writing request reported.
struct WriteSummary {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    // The warnings about assignments ExifTool did not take (a value it could not convert, a tag it
    // cannot write), also listed in `warnings`. ExifTool prints them while reading the arguments,
    // without the " - FILE" that ends every warning about a file it processed. "No writable tags
    // set from" a -tagsFromFile source is not among them: the source had none of the tags.
    std::vector<std::string> refused;
    std::uint32_t updated = 0;
    std::uint32_t unchanged = 0;
    std::uint32_t created = 0;
    std::uint32_t failed = 0;

    // Never fails: lines it does not know are ignored.
    static WriteSummary parse(const Output& output);

    bool operator==(const WriteSummary&) const = default;
};

namespace exiftool {

// The first existing regular file called `name` in the folders of PATH, then /opt/homebrew/bin,
// /usr/local/bin and /usr/bin. With PATH unset nothing is searched at all.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// One argument as one line of ExifTool's argument stream (without the line end).
std::string encode_arg(std::string_view arg);

// Whether ExifTool reads `arg`, sent as it is (not as a tag assignment), back unchanged: the
// escaped line form puts a backslash before every "$" and "@". A file name for which this is false
// must reach ExifTool under another name; run() refuses such an argument.
bool reads_back_exactly(std::string_view arg);

// Where `marker` starts when `buffer` ends with the marker and "\n" or "\r\n".
std::optional<std::size_t> strip_marker(std::string_view buffer, std::string_view marker);

}  // namespace exiftool

// One running ExifTool process. Move-only; a moved-from or stopped handle is empty. Destroying a
// handle that was not stopped discards it: the process is sent the stop text and is ended and
// reaped in the background.
class ExifTool {
  public:
    // Starts the process with its lifeline and performs the "-ver" handshake.
    static Result<ExifTool, ExifToolError> start(const Locator& locator);

    ExifTool(ExifTool&&) noexcept;
    ExifTool& operator=(ExifTool&&) noexcept;
    ExifTool(const ExifTool&) = delete;
    ExifTool& operator=(const ExifTool&) = delete;
    ~ExifTool();

    // Sends one request and waits for its answer; past a limit it fails as stopped instead.
    // Never stops the process: after a failure the caller stops the handle and starts a new one
    // for the next request.
    Result<Output, ExifToolError> run(const std::vector<std::string>& args,
                                      const RunLimits& limits = {});

    // Ends the process (stop text, then a kill after about half a second) and empties the handle.
    void stop();

    bool running() const { return impl_ != nullptr; }
    // ExifTool's "-ver" answer, trimmed; empty only for an empty handle.
    const std::string& version() const;
    const Locator& locator() const;
    // The process id, for a last-resort kill at exit by a thread that cannot take the engine
    // lock; 0 for an empty handle. The process is not reaped before the handle is gone.
    pid_t pid() const;
    // Number of the last request sent; 1 right after the start.
    std::uint32_t counter() const;

    struct Impl;

  private:
    explicit ExifTool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace exif_core
