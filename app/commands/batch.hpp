#pragma once
// Batch operations: one BatchOp for many files, turned into one job per file for the write loop.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/tags.hpp"
#include "commands/write.hpp"
#include "exif_core/args.hpp"

namespace quarlo::commands {

// The JSON reader's complaint about an argument record; the dispatcher turns it into its argument
// error for the key.
class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class CopySet { All, Dates, Gps, Camera, Rights, Description };

struct GeotagOptions {
    std::string track;
    std::string tz;
    std::int64_t sync_seconds = 0;
    std::uint32_t max_gap_minutes = 0;
};

namespace op {
struct SetMany {
    std::vector<std::pair<std::string, TagValue>> fields;
};
struct Erase {
    exif_core::EraseScope scope;
};
struct SetDate {
    std::string value;
    std::optional<std::string> offset;
    exif_core::DateScope scope = exif_core::DateScope::All;
};
struct DatedItem {
    std::string path;
    std::string date;
    std::optional<std::string> offset;
};
struct SetDates {
    std::vector<DatedItem> items;
    exif_core::DateScope scope = exif_core::DateScope::All;
};
struct ShiftDate {
    std::int64_t seconds = 0;
    exif_core::DateScope scope = exif_core::DateScope::All;
};
struct SetLocation {
    double lat = 0;
    double lon = 0;
    std::optional<double> alt;
};
struct RemoveLocation {};
struct CopyFrom {
    std::string source;
    std::vector<CopySet> sets;
};
struct Geotag {
    GeotagOptions options;
};
struct ReplaceBinary {
    std::string key;
    std::string image;
};
struct Restore {
    std::vector<std::pair<std::string, exif_core::Restore>> items;
    bool only_missing = false;
};
}  // namespace op

using BatchOp =
    std::variant<op::SetMany, op::Erase, op::SetDate, op::SetDates, op::ShiftDate, op::SetLocation,
                 op::RemoveLocation, op::CopyFrom, op::Geotag, op::ReplaceBinary, op::Restore>;

// Strict reader: a missing "type", an unknown one, a missing required key, a wrong JSON type, an
// integer out of its range or a tag key that is no tag name (exif_core::args::key_problem, file-
// system pseudo tags refused) throws DecodeError naming the problem.
BatchOp parse_batch_op(const nlohmann::json& j);

// The files an operation writes and each one's arguments, in job order. The source, image and
// track files appear under the names `files` gave them, when given.
std::vector<Job> batch_jobs(const BatchOp& op, const std::vector<std::string>& paths,
                            const FileArgs* files = nullptr);

// "-AllDates-=0:0:1 2:3:4" style shift text for the absolute number of seconds.
std::string shift_text(std::uint64_t seconds);

std::vector<FileResult> run_batch(WriteContext& ctx, const BatchOp& op,
                                  const std::vector<std::string>& paths,
                                  const exif_core::WriteOptions& opts);

}  // namespace quarlo::commands
