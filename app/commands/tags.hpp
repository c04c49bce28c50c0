#pragma once
// Single-tag writes and deletes, and the cancel of running batches.
#include <string>
#include <vector>

#include "commands/write.hpp"

namespace quarlo::commands {

std::vector<std::string> write_tag_args(const std::string& key, const std::string& value, bool raw,
                                        bool is_list);
std::vector<std::string> delete_tags_args(const std::vector<std::string>& keys);

std::vector<FileResult> write_tag(WriteContext& ctx, const std::vector<std::string>& paths,
                                  const std::string& key, const std::string& value, bool raw,
                                  bool is_list, const exif_core::WriteOptions& opts);
std::vector<FileResult> delete_tags(WriteContext& ctx, const std::vector<std::string>& paths,
                                    const std::vector<std::string>& keys,
                                    const exif_core::WriteOptions& opts);

}  // namespace quarlo::commands
