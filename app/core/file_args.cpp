/*
 * Gives ExifTool file names it reads literally and moves its new files into place. A path that
 * would be misread gets a symbolic link in a subfolder of the process's private folder; FileArgs
 * remembers each pair of alias and path, translates between them and deletes the links when
 * destroyed. Names must therefore be used while their FileArgs lives. The private folder and the
 * name counter are shared by the whole process, the first under a mutex and the second as an
 * atomic. Staged files leave through place_new_file, which retries when the chosen name is taken.
 */
#include "core/file_args.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/file_ops.hpp"
#include "exif_core/exiftool.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace {

std::mutex private_mutex;
// Atomic because private_name increments it after private_dir has released the mutex.
std::atomic<unsigned long> private_counter{0};
fs::path private_folder;  // guarded by private_mutex

// A name ExifTool takes literally in every place a file name goes.
bool plain_name(const std::string& s) {
    return s.find('%') == std::string::npos && exif_core::exiftool::encode_arg(s) == s;
}

// The system temporary directory when its name is plain, else /tmp: aliases and staged outputs
// are named under it, and their names must never need ExifTool's escaped form.
fs::path temporary_base() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec || !base.is_absolute() || !plain_name(base.string())) return "/tmp";
    return base;
}

// A "%" matters only for a Source: "/a/50%.jpg" can go by its own name as a File but needs an
// alias as a Source.
bool percent_expanded(const std::string& path, FileArgs::Use use) {
    return use == FileArgs::Use::Source && path.find('%') != std::string::npos;
}

}  // namespace

fs::path private_dir() {
    std::lock_guard lock(private_mutex);
    // The folder is looked up on each call and made anew if something deleted it in the meantime.
    if (private_folder.empty() || !fs::is_directory(private_folder)) {
        std::string templ =
            (temporary_base() / ("quarlo-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp creates the folder with mode 0700.
        if (char* made = ::mkdtemp(templ.data())) {
            // A replacement for a vanished folder needs no new exit handler, because the earlier
            // creation already registered one and the handler reads the current value of
            // private_folder.
            bool first = private_folder.empty();
            private_folder = made;
            if (first) std::atexit(remove_private_dir);
        } else {
            private_folder.clear();
        }
    }
    return private_folder;
}

void remove_private_dir() {
    std::lock_guard lock(private_mutex);
    if (private_folder.empty()) return;
    std::error_code ec;
    fs::remove_all(private_folder, ec);
}

exif_core::Result<fs::path, std::string> private_name(const std::string& prefix,
                                                      const std::string& ext) {
    fs::path dir = private_dir();
    if (dir.empty())
        return exif_core::fail("NO_PRIVATE_FOLDER: " + exif_core::text::errno_text(errno));
    std::string clean_ext;
    for (char c : ext)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            clean_ext += c;
    // Prefix "arg-", process 42, counter 7 and extension "jpg" give "arg-42-7.jpg"; an empty
    // extension leaves a trailing dot.
    return dir / (prefix + std::to_string(::getpid()) + "-" +
                  std::to_string(private_counter.fetch_add(1)) + "." + clean_ext);
}

// Requiring a leading slash also rules out the empty path and names that begin with "-".
std::optional<std::string> refuse_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') return std::nullopt;
    return "NOT_ABSOLUTE: \"" + exif_core::text::utf8_lossy(path) + "\" is not an absolute path";
}

FileArgs::~FileArgs() {
    // Unlinking removes the link and not the user's file. It has to come first, as rmdir only
    // removes an empty folder.
    for (const auto& [alias, path] : aliases_) {
        ::unlink(alias.c_str());
        ::rmdir(fs::path(alias).parent_path().c_str());
    }
}

exif_core::Result<std::string, std::string> FileArgs::name(const std::string& path, Use use) {
    if (auto err = refuse_path(path)) return exif_core::fail(*err);
    // Tested before the alias list, so a path that is fine as a File keeps its own name even if an
    // alias was made for it as a Source.
    if (exif_core::exiftool::reads_back_exactly(path) && !percent_expanded(path, use)) return path;
    for (const auto& [alias, original] : aliases_)
        if (original == path) return alias;
    // Each alias has a folder of its own, so that the folder ExifTool reports for the file tells
    // which file it was.
    auto ext = fs::path(path).extension().string();
    // The two names draw separate counter values, for example "alias-42-0.d" for the folder and
    // "arg-42-1.jpg" for the link inside it. The extension loses its dot here because private_name
    // adds one.
    auto dir = private_name("alias-", "d");
    auto file = private_name("arg-", ext.empty() ? ext : ext.substr(1));
    if (!dir || !file) return exif_core::fail(dir ? file.error() : dir.error());
    if (::mkdir(dir.value().c_str(), 0700) != 0)
        return exif_core::fail("NO_PRIVATE_FOLDER: " + exif_core::text::errno_text(errno));
    fs::path alias = dir.value() / file.value().filename();
    if (::symlink(path.c_str(), alias.c_str()) != 0) {
        // Saved at once, because the rmdir that follows may overwrite errno.
        int err = errno;
        ::rmdir(dir.value().c_str());
        return exif_core::fail("NO_PRIVATE_FOLDER: " + exif_core::text::errno_text(err));
    }
    aliases_.emplace_back(alias.string(), path);
    return aliases_.back().first;
}

exif_core::Result<std::vector<std::string>, std::string> FileArgs::names(
    const std::vector<std::string>& paths, Use use) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        auto n = name(p, use);
        // Aliases made for earlier paths stay registered and are removed with this object.
        if (!n) return exif_core::fail(n.error());
        out.push_back(std::move(n).value());
    }
    return out;
}

// The reference points into aliases_ or at the argument itself, so it must not outlive the
// argument or a later name() call that adds an alias.
const std::string& FileArgs::given(const std::string& path) const {
    for (const auto& [alias, original] : aliases_)
        if (original == path) return alias;
    return path;
}

bool FileArgs::is_alias(const std::string& name) const {
    for (const auto& entry : aliases_)
        if (entry.first == name) return true;
    return false;
}

const std::string& FileArgs::original(const std::string& name) const {
    for (const auto& [alias, path] : aliases_)
        if (alias == name) return path;
    return name;
}

std::vector<std::pair<std::string, std::string>> FileArgs::substitutions() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [alias, path] : aliases_) {
        fs::path a(alias), p(path);
        out.emplace_back(alias, path);
        // For "/p/50%.jpg" behind ".../alias-42-0.d/arg-42-1.jpg", this pairs the alias folder
        // with "/p", and the next line pairs "arg-42-1.jpg" with "50%.jpg".
        out.emplace_back(a.parent_path().string(), p.parent_path().string());
        out.emplace_back(a.filename().string(), p.filename().string());
    }
    return out;
}

std::string FileArgs::restore(std::string text) const {
    for (const auto& [alias, path] : aliases_) {
        // The search resumes behind the inserted text, so a path that contains its own alias
        // cannot cause an endless loop.
        std::string readable = exif_core::text::utf8_lossy(path);
        for (auto at = text.find(alias); at != std::string::npos;
             at = text.find(alias, at + readable.size()))
            text.replace(at, alias.size(), readable);
    }
    return text;
}

exif_core::Result<fs::path, std::string> place_new_file(const fs::path& staged,
                                                        const std::function<fs::path()>& choose) {
    std::optional<std::string> err;
    // A choose that keeps returning taken names ends after 16 attempts with the last move error.
    // The loop body runs at least once, so err is set whenever the code below it is reached.
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path target = choose();
        std::error_code ec;
        // The error is not examined here: if the folder is still missing, the move fails and
        // reports it.
        fs::create_directories(target.parent_path(), ec);
        err = move_no_replace(staged, target);
        if (!err) return target;
        struct stat st {};
        // Only a name taken meanwhile is worth another try.
        if (::lstat(target.c_str(), &st) != 0) break;
    }
    ::unlink(staged.c_str());
    return exif_core::fail(*err);
}

}  // namespace quarlo::commands
