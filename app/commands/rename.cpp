#include "commands/rename.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "commands/browse.hpp"
#include "exif_core/quick.hpp"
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

bool exists_here(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lossy(const std::string& s) {
    return exif_core::quick::utf8_lossy(s);
}

std::string rename_error(int err) {
    return err == EEXIST ? std::string("EXISTS") : os_error_text(err);
}

// Moves `from` out of the way to a fresh hidden name in its own folder, so the move is one
// rename on one file system and the name it frees can be taken by another entry.
std::optional<fs::path> park(const fs::path& from, int& err) {
    static std::atomic<unsigned> counter{0};
    // Short and hidden: a name at the length limit still has room, and folder listings skip it.
    const std::string base = ".quarlo-renaming-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path tmp = from.parent_path() / (base + std::to_string(counter.fetch_add(1)));
        err = rename_no_replace(from, tmp);
        if (err == 0) return tmp;
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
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
    const std::size_t n = plan.size();
    std::vector<FileResult> results(n);

    // An entry whose target is still held by a later entry of the plan (names that swap or
    // shift along) cannot go straight there; its file waits under a temporary name until the
    // holder has moved, and goes back home if the holder never does.
    enum class Stage { Pending, Done, Parked };
    std::vector<Stage> stage(n, Stage::Pending);
    std::vector<fs::path> parked_at(n);
    std::vector<std::size_t> holder(n, n);
    std::unordered_map<std::string, std::vector<std::size_t>> by_from;
    for (std::size_t i = 0; i < n; ++i)
        by_from[plan[i].from].push_back(i);

    auto moves = [&](std::size_t j) { return plan[j].to && *plan[j].to != plan[j].from; };
    // The entry that still holds `path` and may give it up: a later one not yet carried out, or
    // one waiting under a temporary name.
    auto holder_of = [&](std::size_t i, const std::string& path) -> std::size_t {
        auto it = by_from.find(path);
        if (it == by_from.end()) return n;
        for (std::size_t j : it->second) {
            if (j == i) continue;
            if (stage[j] == Stage::Parked) return j;
            if (j > i && stage[j] == Stage::Pending && moves(j)) return j;
        }
        return n;
    };
    auto renamed = [&](std::size_t i) {
        const std::string& to = *plan[i].to;
        state.allow({fs::path(to)});
        results[i] = {plan[i].from, true, true, to, ""};
        stage[i] = Stage::Done;
    };

    for (std::size_t i = 0; i < n; ++i) {
        const Rename& e = plan[i];
        if (!e.to) {
            results[i] = {e.from, true, false, std::nullopt, "NO_DATE"};
            stage[i] = Stage::Done;
            continue;
        }
        const std::string& to = *e.to;
        const bool taken = exists_following(to);
        const std::size_t h = holder_of(i, to);
        if (h < n && (taken || stage[h] == Stage::Parked) && exists_here(e.from)) {
            int err = 0;
            if (auto tmp = park(e.from, err)) {
                parked_at[i] = *tmp;
                holder[i] = h;
                stage[i] = Stage::Parked;
            } else {
                results[i] = FileResult::failed(e.from, rename_error(err));
                stage[i] = Stage::Done;
            }
            continue;
        }
        if (taken) {
            results[i] = FileResult::failed(e.from, "EXISTS");
            stage[i] = Stage::Done;
            continue;
        }
        if (int err = rename_no_replace(e.from, to)) {
            results[i] = FileResult::failed(e.from, rename_error(err));
            stage[i] = Stage::Done;
            continue;
        }
        renamed(i);
    }

    // Waiting files move once their holders have: follow each chain to its end and finish it
    // from there. A chain that comes back to itself is a ring of names; its first file already
    // waits elsewhere, so the last one can move into its name.
    auto finish = [&](std::size_t i) {
        const fs::path& tmp = parked_at[i];
        int err = rename_no_replace(tmp, *plan[i].to);
        if (err == 0) {
            renamed(i);
            return;
        }
        FileResult r = FileResult::failed(plan[i].from, rename_error(err));
        if (int back = rename_no_replace(tmp, plan[i].from))
            r.message +=
                "; the file was kept at " + lossy(tmp.string()) + " (" + os_error_text(back) + ")";
        results[i] = std::move(r);
        stage[i] = Stage::Done;
    };
    std::vector<bool> visiting(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (stage[i] != Stage::Parked || visiting[i]) continue;
        std::vector<std::size_t> chain;
        for (std::size_t k = i; k < n && stage[k] == Stage::Parked && !visiting[k]; k = holder[k]) {
            visiting[k] = true;
            chain.push_back(k);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            finish(*it);
    }
    return results;
}

}  // namespace quarlo::commands
