// Writes one tag to one file through the write loop with an ExifTool of its own, and prints the
// result and what the write left in the private folder as JSON. A test runs it as another user:
// permissions only bite when the writer is not root, and a forked copy of the test process would
// inherit the parent's private folder.
//
// Usage: write_helper EXIFTOOL FILE TAG VALUE PRESERVE_DATE(0|1)
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/engine_slot.hpp"
#include "commands/tags.hpp"
#include "commands/write.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s EXIFTOOL FILE TAG VALUE PRESERVE_DATE\n", argv[0]);
        return 2;
    }
    EngineSlot engine(argv[1]);
    std::atomic<bool> cancel{false};
    WriteContext ctx{engine.runner(), cancel, {}};
    exif_core::WriteOptions opts;
    opts.preserve_file_date = std::string(argv[5]) == "1";
    auto results = write_tag(ctx, {argv[2]}, argv[3], argv[4], false, false, opts);
    engine.stop();

    ojson out;
    out["result"] = to_json(results.at(0));
    out["leftovers"] = ojson::array();
    for (const auto& e : fs::directory_iterator(private_dir()))
        out["leftovers"].push_back(e.path().filename().string());
    std::puts(out.dump().c_str());
    return 0;
}
