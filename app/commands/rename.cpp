#include "commands/rename.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "commands/browse.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;
using exif_core::ExifDate;
using exif_core::Rename;

namespace {

bool exists_following(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string rename_error(int err) {
    return err == EEXIST ? std::string("EXISTS") : exif_core::text::errno_text(err);
}

}  // namespace

int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // File systems without the no-replace flag: a hard link fails when the name is taken, so
    // the test and the move are still one step.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            int e = errno;
            ::unlink(to.c_str());
            return e;
        }
        return 0;
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
    // Neither is supported (some removable media): test, then rename, as narrow a gap as there is.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
}

std::vector<Rename> rename_plan(const EngineRun& run, const std::vector<std::string>& paths,
                                const std::string& pattern, const std::string& prefix,
                                bool keep_original, bool fallback) {
    auto records = read_parallel(paths);

    std::vector<std::string> undated;
    for (const auto& r : records)
        if (!r.dateTaken) undated.push_back(r.path);
    std::unordered_map<std::string, std::string> filled;
    if (!undated.empty()) {
        if (auto more = fill_info_with(run, undated)) {
            for (auto& r : more.value())
                if (r.dateTaken) filled.try_emplace(r.path, *r.dateTaken);
        }
    }

    const std::int64_t offset_seconds = std::int64_t{LOCAL_OFFSET.load()} * 60;
    std::vector<std::pair<std::string, std::optional<ExifDate>>> entries;
    entries.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        std::optional<std::string> text = r.dateTaken;
        if (!text) {
            if (auto it = filled.find(r.path); it != filled.end()) text = it->second;
        }
        std::optional<ExifDate> date;
        if (text) date = ExifDate::parse(*text);
        if (!date && fallback && r.modified >= 1)
            date = ExifDate::from_naive_seconds(r.modified + offset_seconds);
        // The plan names the files as the page gave them, whatever the reader made of the text.
        entries.emplace_back(paths[i], date);
    }
    return exif_core::dates::render(entries, pattern, prefix, keep_original, exists_following);
}

std::vector<FileResult> rename_apply(AppState& state, const std::vector<Rename>& plan) {
    // Strictly one entry after another and only into free names: an earlier entry may free a
    // name a later one takes, but names that swap or go round stay where they are. Moving files
    // through stand-in names would leave them hidden under those names when the app dies
    // halfway through a plan.
    std::vector<FileResult> results;
    results.reserve(plan.size());
    for (const Rename& e : plan) {
        if (!e.to) {
            results.push_back({e.from, true, false, std::nullopt, "NO_DATE"});
            continue;
        }
        const std::string& to = *e.to;
        if (exists_following(to)) {
            results.push_back(FileResult::failed(e.from, "EXISTS"));
            continue;
        }
        if (int err = rename_no_replace(e.from, to)) {
            results.push_back(FileResult::failed(e.from, rename_error(err)));
            continue;
        }
        state.allow({fs::path(to)});
        results.push_back({e.from, true, true, to, ""});
    }
    return results;
}

}  // namespace quarlo::commands
