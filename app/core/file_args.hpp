#pragma once
// How files reach ExifTool by name. ExifTool reads some names otherwise than they are spelled: a
// name starting with "-" is an option ("-" alone its own command stream), "%" codes are expanded
// in -o targets, -tagsFromFile sources and -TAG<=FILE files, and the escaped argument line that
// tabs, line breaks and blanks at either end need puts a backslash before every "$" and "@". So
// every file argument must be absolute, one ExifTool would read otherwise is handed over as a
// symbolic link in this process's private folder, and every new file ExifTool writes is made there
// under a plain name and moved into place without replacing anything.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exif_core/result.hpp"

namespace quarlo::commands {

// A folder only this process can enter (0700), created on first use under the system temporary
// directory, whose own name ExifTool takes literally. Temporary files of writes and the aliases
// live in it, so no other user can plant or read them and two batches never share a name. Empty
// when it cannot be created.
std::filesystem::path private_dir();
// A fresh name inside private_dir(): prefix, process id, a process-wide counter and `ext` (its
// letters and digits only). Fails when there is no private folder: nothing is written elsewhere.
exif_core::Result<std::filesystem::path, std::string> private_name(const std::string& prefix,
                                                                   const std::string& ext);
// Removes the private folder and everything in it, for an orderly exit.
void remove_private_dir();

// "NOT_ABSOLUTE: ..." for a path that must not reach ExifTool as a file argument.
std::optional<std::string> refuse_path(const std::string& path);

// The names one request gives ExifTool for its files. Aliases live as long as this object.
class FileArgs {
  public:
    // A Source is also read for "%" codes: -o, -tagsFromFile, -TAG<=FILE and -geotag= names.
    enum class Use { File, Source };

    FileArgs() = default;
    FileArgs(const FileArgs&) = delete;
    FileArgs& operator=(const FileArgs&) = delete;
    ~FileArgs();

    // The name under which ExifTool finds exactly the file at `path`: the path itself, or an alias
    // when ExifTool would read the path otherwise. Fails for a path that is not absolute and when
    // no alias can be made.
    exif_core::Result<std::string, std::string> name(const std::string& path, Use use = Use::File);
    // name() of each path, in order; the first failure fails all.
    exif_core::Result<std::vector<std::string>, std::string> names(
        const std::vector<std::string>& paths, Use use = Use::File);

    // The name made for `path` earlier, or `path` itself.
    const std::string& given(const std::string& path) const;
    // Whether `name` is one of the aliases made here.
    bool is_alias(const std::string& name) const;
    // The path an alias stands for; any other text as it is.
    const std::string& original(const std::string& name) const;
    // `text` (an ExifTool message) with every alias replaced by the path it stands for.
    std::string restore(std::string text) const;
    // What ExifTool reports of each alias, with what the file's own would be: the alias's path,
    // its folder and its name, in that order (each later one is a part of the one before).
    std::vector<std::pair<std::string, std::string>> substitutions() const;

  private:
    std::vector<std::pair<std::string, std::string>> aliases_;  // alias, path
};

// Moves a new file that ExifTool wrote at the private name `staged` to the name `choose` gives,
// asking again when a file appears there meanwhile; nothing is ever replaced or written through a
// link. Returns the final name; on failure the staged file is removed.
exif_core::Result<std::filesystem::path, std::string> place_new_file(
    const std::filesystem::path& staged, const std::function<std::filesystem::path()>& choose);

}  // namespace quarlo::commands
