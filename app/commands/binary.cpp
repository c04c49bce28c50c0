#include "commands/binary.hpp"

#include "commands/files.hpp"

namespace quarlo::commands {

std::vector<std::string> extract_binary_args(const std::string& path, const std::string& key) {
    return {"-b", "-a", "-" + key, path};
}

CommandResult extract_binary(const EngineRun& run, const std::string& path, const std::string& key,
                             const std::string& dest) {
    FileArgs files;
    auto name = files.name(path);
    if (!name) return exif_core::fail(name.error());
    // The engine is held for the request only; the file is written after it is released.
    RunOutcome o = run(extract_binary_args(name.value(), key));
    if (!o.output) return exif_core::fail(o.error);
    // A missing tag and a failed read both print nothing on the standard output.
    if (o.output->stdout_bytes.empty()) return exif_core::fail(std::string("EMPTY"));
    if (auto err = replace_file(dest, o.output->stdout_bytes)) return exif_core::fail(*err);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quarlo::commands
