#pragma once
// Single-tag writes and deletes, and the cancel of running batches.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/write.hpp"

namespace quarlo::commands {

// A value as the page sends it: one text, or the items of a list, each of which reaches the file
// as one item whatever it holds (a text is split by ExifTool at ", " for list tags).
using TagValue = std::variant<std::string, std::vector<std::string>>;

// A JSON string or array of strings; nothing for anything else.
std::optional<TagValue> tag_value(const nlohmann::json& j);

// The value as the text of one assignment: a text as it is, items joined with `sep`.
std::string value_text(const TagValue& value, const std::string& sep);

std::vector<std::string> write_tag_args(const std::string& key, const TagValue& value, bool raw,
                                        bool is_list);
std::vector<std::string> delete_tags_args(const std::vector<std::string>& keys);

std::vector<FileResult> write_tag(WriteContext& ctx, const std::vector<std::string>& paths,
                                  const std::string& key, const TagValue& value, bool raw,
                                  bool is_list, const exif_core::WriteOptions& opts);
std::vector<FileResult> delete_tags(WriteContext& ctx, const std::vector<std::string>& paths,
                                    const std::vector<std::string>& keys,
                                    const exif_core::WriteOptions& opts);

}  // namespace quarlo::commands
