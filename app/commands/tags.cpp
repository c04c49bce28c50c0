#include "commands/tags.hpp"

namespace quarlo::commands {

namespace {
bool starts_with_iptc(const std::string& key) {
    static const char prefix[] = "IPTC:";
    if (key.size() < 5) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        char c = key[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool has_non_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

std::vector<FileResult> run_same(WriteContext& ctx, const std::vector<std::string>& paths,
                                 const std::vector<std::string>& args,
                                 const exif_core::WriteOptions& opts) {
    std::vector<Job> jobs;
    jobs.reserve(paths.size());
    for (const auto& p : paths)
        jobs.push_back({p, args});
    return run_each(ctx, jobs, opts);
}
}  // namespace

std::vector<std::string> write_tag_args(const std::string& key, const std::string& value, bool raw,
                                        bool is_list) {
    std::vector<std::string> args;
    if (is_list) {
        args.push_back("-sep");
        args.push_back(", ");
    }
    args.push_back("-" + key + (raw ? "#" : "") + "=" + value);
    if (starts_with_iptc(key) && has_non_ascii(value))
        args.push_back("-IPTC:CodedCharacterSet=UTF8");
    return args;
}

std::vector<std::string> delete_tags_args(const std::vector<std::string>& keys) {
    std::vector<std::string> args;
    args.reserve(keys.size());
    for (const auto& k : keys)
        args.push_back("-" + k + "=");
    return args;
}

std::vector<FileResult> write_tag(WriteContext& ctx, const std::vector<std::string>& paths,
                                  const std::string& key, const std::string& value, bool raw,
                                  bool is_list, const exif_core::WriteOptions& opts) {
    return run_same(ctx, paths, write_tag_args(key, value, raw, is_list), opts);
}

std::vector<FileResult> delete_tags(WriteContext& ctx, const std::vector<std::string>& paths,
                                    const std::vector<std::string>& keys,
                                    const exif_core::WriteOptions& opts) {
    return run_same(ctx, paths, delete_tags_args(keys), opts);
}

}  // namespace quarlo::commands
