#pragma once
// File operations below every command family: moves that never replace, copies that keep a
// private file private, opening only regular files, and the text of a system error.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quarlo::commands {

// Opens a user's file for reading without ever blocking (a FIFO or a device at the path would
// hang the caller or stream without end) and only when it is a regular file, links followed.
// Returns the descriptor, or minus the error number: EISDIR for a folder, EINVAL for anything else
// that is not a regular file.
int open_regular(const std::filesystem::path& path, struct stat& st);

// Copies everything from `in` to `out` and syncs `out` when asked. Returns the error number, or 0.
int copy_fd(int in, int out, bool sync);

// A new file at `to`, created exclusively, with the permission bits of `from`. Returns the error
// number, or 0.
int copy_exclusive(const std::filesystem::path& from, const std::filesystem::path& to, bool sync);

// Moves `from` to `to` without ever replacing a file at `to` (also across file systems).
// Returns the system error text on failure.
std::optional<std::string> move_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);


}  // namespace quarlo::commands
