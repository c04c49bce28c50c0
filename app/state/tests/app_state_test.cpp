#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace quarlo {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "quarlo-state-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
}

// A fake environment: variables by name and the files the search path would find.
struct FakeEnv {
    std::map<std::string, std::string> vars;
    std::map<std::string, fs::path> on_path;

    LocateEnv env() const {
        return {[this](const char* n) -> std::optional<std::string> {
                    auto it = vars.find(n);
                    if (it == vars.end()) return std::nullopt;
                    return it->second;
                },
                [this](std::string_view n) -> std::optional<fs::path> {
                    auto it = on_path.find(std::string(n));
                    if (it == on_path.end()) return std::nullopt;
                    return it->second;
                }};
    }
};

struct LocateCase {
    const char* name;
    bool custom, custom_is_dir, env, env_is_dir, bundled, bundled_lib, bundled_perl, perl_on_path,
        exiftool_on_path;
    const char* source;  // expected, or nullptr for none
};

TEST(Locate, FirstQualifyingCandidateWinsInOrder) {
    const LocateCase cases[] = {
        {"custom_beats_everything", true, false, true, false, true, true, true, true, true,
         "custom"},
        {"missing_custom_falls_to_env", false, false, true, false, true, true, true, true, true,
         "EXIFTOOL_PATH"},
        {"custom_folder_passed_over", true, true, true, false, false, false, false, false, false,
         "EXIFTOOL_PATH"},
        {"env_folder_passed_over", false, false, true, true, true, true, true, false, true,
         "bundled"},
        {"bundled_before_path", false, false, false, false, true, true, false, true, true,
         "bundled"},
        {"bundled_without_lib_passed_over", false, false, false, false, true, false, true, true,
         true, "PATH"},
        {"bundled_without_any_perl_passed_over", false, false, false, false, true, true, false,
         false, true, "PATH"},
        {"path_only", false, false, false, false, false, false, false, false, true, "PATH"},
        {"nothing", false, false, false, false, false, false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path& d = dir.path();
        FakeEnv fake;
        fs::path custom = d / "chosen" / "exiftool";
        if (c.custom_is_dir) {
            fs::create_directories(custom);
        } else if (c.custom) {
            touch(custom);
        }
        fs::path env_prog = d / "env" / "exiftool";
        if (c.env_is_dir) {
            fs::create_directories(env_prog);
        } else if (c.env) {
            touch(env_prog);
        }
        if (c.env || c.env_is_dir) fake.vars["EXIFTOOL_PATH"] = env_prog.string();
        fs::path shipped = d / "res" / "exiftool";
        if (c.bundled) touch(shipped / "exiftool");
        if (c.bundled_lib) fs::create_directories(shipped / "lib");
        if (c.bundled_perl) touch(d / "res" / "perl" / "bin" / "perl");
        if (c.perl_on_path) fake.on_path["perl"] = "/usr/bin/perl";
        if (c.exiftool_on_path) fake.on_path["exiftool"] = "/usr/bin/exiftool";

        AppState state(c.bundled ? std::optional(shipped) : std::nullopt, fake.env());
        state.set_custom_path(c.custom || c.custom_is_dir ? custom.string() : "");
        auto found = state.locate();
        if (!c.source) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->source, c.source);
        std::string src = c.source;
        if (src == "custom") {
            EXPECT_EQ(found->program, custom);
        }
        if (src == "EXIFTOOL_PATH") {
            EXPECT_EQ(found->program, env_prog);
        }
        if (src == "PATH") {
            EXPECT_EQ(found->program, "/usr/bin/exiftool");
        }
        if (src == "bundled") {
            fs::path perl = c.bundled_perl ? d / "res" / "perl" / "bin" / "perl" : "/usr/bin/perl";
            EXPECT_EQ(found->program, perl);
            EXPECT_EQ(found->args, std::vector<std::string>{(shipped / "exiftool").string()});
        }
    }
}

TEST(Locate, EnvironmentValueEmptyOrNotUtf8IsPassedOver) {
    TempDir dir;
    FakeEnv fake;
    fake.on_path["exiftool"] = "/usr/bin/exiftool";
    for (std::string value : {std::string(), std::string("\xff\xfe") + dir.path().string()}) {
        fake.vars["EXIFTOOL_PATH"] = value;
        AppState state(std::nullopt, fake.env());
        auto found = state.locate();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->source, "PATH");
    }
}

TEST(EngineStatus, NothingFoundAnswersNotFoundWithNulls) {
    FakeEnv fake;
    AppState state(std::nullopt, fake.env());
    auto s = state.status();
    EXPECT_EQ(
        s.to_json().dump(),
        R"({"found":false,"version":null,"source":null,"program":null,"error":"EXIFTOOL_NOT_FOUND"})");
    auto r = state.run_request({"-ver"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EXIFTOOL_NOT_FOUND");
}

TEST(AllowList, ComparesPathComponentsExactly) {
    AppState state(std::nullopt, FakeEnv{}.env());
    EXPECT_FALSE(state.is_allowed("/a/b"));
    state.allow({"/a/b"});
    struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/a/b", true},       {"/a/b/", true}, {"/a//b", true}, {"/a/./b", true},
        {"/a/x/../b", false}, {"/A/b", false}, {"/a", false},   {"/a/b/c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state.is_allowed(c.path), c.allowed) << c.path;
}

TEST(AllowList, LeadingDotOfRelativePathCounts) {
    AppState state(std::nullopt, FakeEnv{}.env());
    state.allow({"./x"});
    EXPECT_TRUE(state.is_allowed("./x"));
    EXPECT_FALSE(state.is_allowed("x"));
}

}  // namespace
}  // namespace quarlo
