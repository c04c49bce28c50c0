/*
 * Exercises the write loop against a scripted engine, so argument lists, progress events and files
 * left on disk can be checked without running ExifTool. A loop test joins the engine's runner, a
 * cancel flag and an optional progress callback in a WriteContext, hands run_each a list of files
 * with their arguments, and then looks at the results and the recorded requests. Free names and
 * the mapping from a summary to a result are tested directly, as the loop's outcomes are described
 * in those terms. Engine, flag and callback targets are locals that must outlive the run.
 */
#include "commands/write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

struct TempDir : fixtures::TempDir {
    TempDir() : fixtures::TempDir("quarlo-write-test-") {}
    // A test may leave the folder unwritable; it must still be removed.
    ~TempDir() {
        // The error_code overload keeps a failure from throwing out of the destructor. This body
        // runs before the base destructor, so the permission is back in time for the folder's
        // removal.
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The name may include a subfolder, as in out/a.jpg, but that folder must exist already: the
    // stream does not create it and its failure is not checked.
    fs::path file(const std::string& name, const std::string& body = "x") const {
        std::ofstream(path / name) << body;
        return path / name;
    }
};

exif_core::Output summary(const std::string& text) {
    return {text, ""};
}

// A stand-in for ExifTool that records every request and answers from a script.
struct FakeEngine {
    std::vector<Args> requests;
    // Reports one updated file unless a test replaces it. The flag at the end of the outcome
    // matters when there is no output: the backup test shows true being handled as a write that
    // may have happened, and false as one that did not.
    std::function<RunOutcome(const Args&)> answer = [](const Args&) {
        return RunOutcome{summary("    1 image files updated\n"), "", true};
    };
    EngineRun runner() {
        // Captures this, so the engine must stay in place while the runner is in use. The script
        // is looked up at call time, which lets a test swap answer after the context has been
        // built.
        return [this](const Args& a) {
            requests.push_back(a);
            return answer(a);
        };
    }
};

}  // namespace

TEST(UniquePath, finds_the_first_free_name) {
    TempDir d;
    // The folder does not exist, so nothing can occupy the name and it comes back unchanged.
    EXPECT_EQ(unique_path(d.path / "none" / "a.jpg"), d.path / "none" / "a.jpg");
    d.file("a.jpg");
    EXPECT_EQ(unique_path(d.path / "a.jpg"), d.path / "a-1.jpg");
    d.file("a-2.jpg");
    // Numbers are tried upwards from 1 and the first gap is taken: a-2 exists but a-1 is free.
    // Once a-1 is taken as well, the search passes both and lands on a-3.
    EXPECT_EQ(unique_path(d.path / "a.jpg"), d.path / "a-1.jpg");
    d.file("a-1.jpg");
    EXPECT_EQ(unique_path(d.path / "a.jpg"), d.path / "a-3.jpg");
    // The number goes before the last dot, so x.tar.gz becomes x.tar-1.gz. A leading dot does not
    // start an extension, while a trailing one does: notes. becomes notes-1. with its dot kept at
    // the end.
    struct {
        const char* name;
        const char* next;
    } names[] = {{"README", "README-1"},
                 {".profile", ".profile-1"},
                 {"x.tar.gz", "x.tar-1.gz"},
                 {"notes.", "notes-1."}};
    for (auto n : names) {
        d.file(n.name);
        EXPECT_EQ(unique_path(d.path / n.name), d.path / n.next) << n.name;
    }
    // A dangling link is taken: ExifTool would write through it.
    ASSERT_EQ(::symlink((d.path / "gone").c_str(), (d.path / "link.jpg").c_str()), 0);
    EXPECT_EQ(unique_path(d.path / "link.jpg"), d.path / "link-1.jpg");
    // Just the file name of the second argument is used, and it is made free inside the given
    // folder, where a.jpg, a-1.jpg and a-2.jpg exist by now.
    EXPECT_EQ(unique_in(d.path, "/elsewhere/a.jpg"), d.path / "a-3.jpg");
}

TEST(SummaryResult, maps_counts_errors_and_warnings) {
    exif_core::WriteSummary s;
    s.updated = 1;
    s.warnings = {"w"};
    // An ordinary warning on a successful write is left out of the message.
    EXPECT_EQ(summary_result("p", s), (FileResult{"p", true, true, std::nullopt, ""}));
    s = {};
    s.unchanged = 1;
    EXPECT_EQ(summary_result("p", s), (FileResult{"p", true, false, std::nullopt, "UNCHANGED"}));
    s.warnings = {"a", "b"};
    // For an unchanged file the warnings take the place of UNCHANGED, since they may explain why
    // nothing was written.
    EXPECT_EQ(summary_result("p", s).message, "a; b");
    s.errors = {"e1", "e2"};
    s.failed = 1;
    // The unchanged count and both warnings are still set from above, so this also shows that
    // errors override them.
    EXPECT_EQ(summary_result("p", s), (FileResult{"p", false, false, std::nullopt, "e1; e2"}));
    // Written, but a value was refused: the result says which.
    s = {};
    s.updated = 1;
    s.warnings = {"Not an integer for IFD0:Rating", "about the file - p"};
    s.refused = {"Not an integer for IFD0:Rating"};
    EXPECT_EQ(summary_result("p", s),
              (FileResult{"p", true, true, std::nullopt, "Not an integer for IFD0:Rating"}));
}

TEST(WriteLoop, sends_one_request_per_file_with_the_write_options) {
    TempDir d;
    auto a = d.file("a.jpg"), b = d.file("b.jpg");
    FakeEngine engine;
    std::atomic<bool> cancel{true};  // a cancel from before the batch is forgotten
    std::vector<Progress> events;
    WriteContext ctx{engine.runner(), cancel, [&](const Progress& p) { events.push_back(p); }};
    exif_core::WriteOptions opts;
    opts.preserve_file_date = true;
    auto results = run_each(ctx, {{a, {"-Artist=x"}}, {b, {"-Artist=y"}}}, opts);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok && results[0].changed);
    // The file's own arguments come first, then the options, and the path last. -P is there
    // because of preserve_file_date.
    EXPECT_EQ(engine.requests[0], (Args{"-Artist=x", "-overwrite_original", "-P", a.string()}));
    EXPECT_EQ(engine.requests[1], (Args{"-Artist=y", "-overwrite_original", "-P", b.string()}));
    // Files finished so far, the total, and the name about to be written. The closing event has no
    // name and a full count, and an empty batch sends that one alone.
    EXPECT_EQ(events, (std::vector<Progress>{{0, 2, "a.jpg"}, {1, 2, "b.jpg"}, {2, 2, ""}}));

    events.clear();
    EXPECT_TRUE(run_each(ctx, {}, opts).empty());
    EXPECT_EQ(events, (std::vector<Progress>{{0, 0, ""}}));
}

TEST(WriteLoop, cancel_during_a_file_answers_the_rest_cancelled) {
    TempDir d;
    auto a = d.file("a.jpg"), b = d.file("b.jpg"), c = d.file("c.jpg");
    FakeEngine engine;
    std::atomic<bool> cancel{false};
    engine.answer = [&](const Args&) {
        // Set while the engine is working on the first file. That file's answer is still used; the
        // flag takes effect before the next one starts.
        cancel = true;
        return RunOutcome{summary("1 image files updated\n"), "", true};
    };
    std::vector<Progress> events;
    WriteContext ctx{engine.runner(), cancel, [&](const Progress& p) { events.push_back(p); }};
    auto results = run_each(ctx, {{a, {}}, {b, {}}, {c, {}}}, {});
    EXPECT_TRUE(results[0].changed);
    EXPECT_EQ(results[1].message, "CANCELLED");
    EXPECT_EQ(results[2], FileResult::failed(c, "CANCELLED"));
    // The count jumps from 0 to 3 because cancelled files get no event of their own, yet the
    // closing event still reports the batch as complete.
    EXPECT_EQ(events, (std::vector<Progress>{{0, 3, "a.jpg"}, {3, 3, ""}}));
    EXPECT_EQ(engine.requests.size(), 1u);
}

TEST(WriteLoop, read_only_files_are_refused_before_the_output_folder) {
    TempDir d;
    auto a = d.file("a.jpg");
    ::chmod(a.c_str(), 0444);
    FakeEngine engine;
    std::atomic<bool> cancel{false};
    WriteContext ctx{engine.runner(), cancel, {}};
    exif_core::WriteOptions opts;
    opts.output_dir = (d.path / "out").string();
    auto results = run_each(ctx, {{a, {"-Artist=x"}}}, opts);
    EXPECT_EQ(results[0].message, "READ_ONLY");
    EXPECT_TRUE(engine.requests.empty());
    // The refusal comes before any folder is made, so a rejected file leaves no empty output
    // folder behind.
    EXPECT_FALSE(fs::exists(d.path / "out"));
}

TEST(WriteLoop, output_folder_gets_a_free_name_and_no_overwrite_option) {
    TempDir d;
    auto a = d.file("a.jpg");
    fs::create_directory(d.path / "out");
    d.file("out/a.jpg");
    FakeEngine engine;
    engine.answer = [](const Args& args) {
        // The loop moves this file afterwards, so the script has to create it. The source path is
        // the last argument and the target the one before it.
        std::ofstream(args[args.size() - 2]) << "new";  // the -o target
        return RunOutcome{summary("1 image files created\n"), "", true};
    };
    std::atomic<bool> cancel{false};
    WriteContext ctx{engine.runner(), cancel, {}};
    exif_core::WriteOptions opts;
    // Has no effect on the request when an output folder is set: the original is not written to,
    // and the four arguments contain no backup or overwrite option.
    opts.keep_backup = true;
    opts.output_dir = (d.path / "out").string();
    auto results = run_each(ctx, {{a, {"-Artist=x"}}}, opts);
    auto target = (d.path / "out" / "a-1.jpg").string();
    // ExifTool writes under a private name; the new file is moved to the free name afterwards.
    ASSERT_EQ(engine.requests[0].size(), 4u);
    fs::path staged = engine.requests[0][2];
    EXPECT_EQ(engine.requests[0], (Args{"-Artist=x", "-o", staged.string(), a.string()}));
    EXPECT_EQ(staged.parent_path(), private_dir());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(results[0], (FileResult{a, true, true, target, ""}));
    std::ifstream moved(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "new");
}

TEST(WriteLoop, output_name_with_percent_reaches_its_folder_literally) {
    TempDir d;
    auto a = d.file("50%fOFF.jpg");
    FakeEngine engine;
    engine.answer = [](const Args& args) {
        std::ofstream(args[args.size() - 2]) << "new";
        return RunOutcome{summary("1 image files created\n"), "", true};
    };
    std::atomic<bool> cancel{false};
    WriteContext ctx{engine.runner(), cancel, {}};
    exif_core::WriteOptions opts;
    opts.output_dir = (d.path / "pct").string();
    auto results = run_each(ctx, {{a, {}}}, opts);
    // ExifTool expands codes such as %f in an -o value, so the name handed to it must hold no
    // percent sign. The real name is restored by the move.
    EXPECT_EQ(engine.requests[0][1].find('%'), std::string::npos);
    EXPECT_EQ(results[0].output, (d.path / "pct" / "50%fOFF.jpg").string());
    EXPECT_TRUE(fs::is_regular_file(d.path / "pct" / "50%fOFF.jpg"));
}

TEST(WriteLoop, backup_copy_is_kept_only_when_the_file_may_have_changed) {
    TempDir d;
    auto a = d.file("a.jpg", "original");
    auto folder = d.path / "backups";
    FakeEngine engine;
    std::atomic<bool> cancel{false};
    WriteContext ctx{engine.runner(), cancel, {}};
    exif_core::WriteOptions opts;
    opts.keep_backup = true;
    opts.backup_dir = folder.string();

    auto r = run_each(ctx, {{a, {"-Artist=x"}}}, opts);
    // The loop makes the copy itself, so ExifTool is told to overwrite and does not leave a second
    // backup beside the file.
    EXPECT_EQ(engine.requests.back(), (Args{"-Artist=x", "-overwrite_original", a.string()}));
    EXPECT_TRUE(r[0].changed);
    EXPECT_TRUE(fs::exists(folder / "a.jpg"));

    engine.answer = [](const Args&) {
        return RunOutcome{summary("1 image files unchanged\n"), "", true};
    };
    r = run_each(ctx, {{a, {}}}, opts);
    EXPECT_EQ(r[0].message, "UNCHANGED");
    EXPECT_FALSE(fs::exists(folder / "a-1.jpg"));  // nothing written: the copy goes again

    engine.answer = [](const Args&) {
        return RunOutcome{std::nullopt, "ExifTool stopped: killed", true};
    };
    // a-1.jpg is free again after the unchanged run removed its copy, so this run's copy takes
    // that name.
    r = run_each(ctx, {{a, {}}}, opts);
    EXPECT_EQ(r[0].message, "ExifTool stopped: killed; the file may already hold the new value");
    std::ifstream kept(folder / "a-1.jpg");
    std::string body((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(body, "original");  // outcome unknown: the copy may be the only original

    engine.answer = [](const Args&) {
        return RunOutcome{std::nullopt, "EXIFTOOL_NOT_FOUND", false};
    };
    r = run_each(ctx, {{a, {}}}, opts);
    // The outcome says the request never got to ExifTool, so the copy is removed although the run
    // failed.
    EXPECT_FALSE(fs::exists(folder / "a-2.jpg"));

    // A folder that cannot be made: the file is not touched at all.
    d.file("blocker");
    // blocker is a regular file, so no folder can be created beneath it.
    opts.backup_dir = (d.path / "blocker" / "sub").string();
    auto before = engine.requests.size();
    r = run_each(ctx, {{a, {}}}, opts);
    EXPECT_EQ(r[0].message.rfind("BACKUP_FAILED: ", 0), 0u) << r[0].message;
    EXPECT_EQ(engine.requests.size(), before);

    // keepBackup with a blank folder: ExifTool keeps its own "_original".
    opts.backup_dir = "   ";
    run_each(ctx, {{a, {"-Artist=x"}}}, opts);
    // Spaces alone count as no folder. With -overwrite_original left out, the backup is ExifTool's
    // job.
    EXPECT_EQ(engine.requests.back(), (Args{"-Artist=x", a.string()}));
}
