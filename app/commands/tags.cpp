/*
 * Turns a tag edit from the page into ExifTool arguments and runs them on a batch of files. JSON
 * input becomes a TagValue, which is flattened to one assignment text, with options around it
 * where the key or value needs them. Writes and deletes build their argument list once, and every
 * path then gets a job with that same list.
 */
#include "commands/tags.hpp"

#include "exif_core/args.hpp"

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
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // never match.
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

std::optional<TagValue> tag_value(const nlohmann::json& j) {
    if (j.is_string()) return TagValue(j.get<std::string>());
    if (!j.is_array()) return std::nullopt;
    std::vector<std::string> items;
    items.reserve(j.size());
    for (const auto& item : j) {
        // One item that is not a string rejects the whole array, so no partial list is written. An
        // empty array is accepted.
        if (!item.is_string()) return std::nullopt;
        items.push_back(item.get<std::string>());
    }
    return TagValue(std::move(items));
}

std::string value_text(const TagValue& value, const std::string& sep) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const auto& items = std::get<std::vector<std::string>>(value);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

std::vector<std::string> write_tag_args(const std::string& key, const TagValue& value, bool raw,
                                        bool is_list) {
    namespace args = exif_core::args;
    std::vector<std::string> out;
    if (args::is_quicktime_date_key(key)) out.insert(out.end(), {"-api", "QuickTimeUTC=1"});
    std::string sep = ", ";
    if (const auto* items = std::get_if<std::vector<std::string>>(&value)) {
        // The text must be joined with the same separator that -sep announces, or ExifTool would
        // split it into other items.
        sep = args::list_separator(*items);
        is_list = true;
    }
    if (is_list) out.insert(out.end(), {"-sep", sep});
    std::string text = value_text(value, sep);
    // An empty text or empty list gives "-KEY=", the same argument a delete uses, so it removes
    // the tag.
    out.push_back("-" + key + (raw ? "#" : "") + "=" + text);
    // Marks the IPTC text as UTF-8 so readers do not take it for another character set. Only a key
    // with the group prefix, in any case, gets this: "iptc:City" with "Köln" does, "City" does
    // not.
    if (starts_with_iptc(key) && has_non_ascii(text)) out.push_back("-IPTC:CodedCharacterSet=UTF8");
    return out;
}

std::vector<std::string> delete_tags_args(const std::vector<std::string>& keys) {
    std::vector<std::string> args;
    args.reserve(keys.size());
    for (const auto& k : keys)
        args.push_back("-" + k + "=");
    return args;
}

std::vector<FileResult> write_tag(WriteContext& ctx, const std::vector<std::string>& paths,
                                  const std::string& key, const TagValue& value, bool raw,
                                  bool is_list, const exif_core::WriteOptions& opts) {
    return run_same(ctx, paths, write_tag_args(key, value, raw, is_list), opts);
}

std::vector<FileResult> delete_tags(WriteContext& ctx, const std::vector<std::string>& paths,
                                    const std::vector<std::string>& keys,
                                    const exif_core::WriteOptions& opts) {
    return run_same(ctx, paths, delete_tags_args(keys), opts);
}

}  // namespace quarlo::commands
