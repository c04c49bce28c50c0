#pragma once
// The metadata model: ExifTool's JSON for a file (-j -a -G0:1 -s) turned into tags with their
// groups, value text, editor kind, choices and writability, in the inspector's fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace exif_core {

// The editor the page opens for a tag; the numbers are the catalogue's kind column.
enum class InputKind : std::uint8_t {
    Date = 0,
    Time = 1,
    DateTime = 2,
    Map = 3,
    SingleChoice = 4,
    MultipleChoice = 5,
    Integer = 6,
    Decimal = 7,
    Text = 8,
    Thumbnail = 9,
    Binary = 10,
};

// "date", "time", "dateTime", "map", "singleChoice", "multipleChoice", "integer", "decimal",
// "text", "thumbnail", "binary".
std::string_view input_kind_name(InputKind kind);
// The kind of a catalogue number; 11 and above are text.
InputKind input_kind_from(std::uint8_t number);

struct Tag {
    std::string group0;
    std::string group1;
    std::string name;
    std::string value;
    bool is_list = false;
    std::optional<std::uint64_t> binary;  // byte count of binary data
    bool writable = false;
    InputKind input = InputKind::Text;
    std::vector<std::pair<std::string, std::string>> choices;  // raw value, label
    bool basic = false;
    // A list's items as ExifTool gave them; `value` joins them with ", ", which an item may hold.
    std::vector<std::string> items;

    bool operator==(const Tag&) const = default;
};

struct FileMetadata {
    std::string path;
    std::vector<Tag> tags;
    bool read_only = false;  // set by the caller

    bool operator==(const FileMetadata&) const = default;
};

// {"group0", "group1", "name", "value", "isList", "binary", "writable", "input", "choices",
// "basic", "items"}
void to_json(nlohmann::ordered_json& j, const Tag& t);
// {"path", "tags", "readOnly"}
void to_json(nlohmann::ordered_json& j, const FileMetadata& m);

namespace metadata {

// One FileMetadata per object of ExifTool's top-level JSON array, in array order. Text that is
// not a JSON array gives an empty list; elements that are not objects are skipped.
std::vector<FileMetadata> parse_json(std::string_view text);

// The text of one JSON value: strings as they are, arrays joined with ", ", null as "", anything
// else as compact JSON.
std::string value_to_string(const nlohmann::json& value);

struct GroupRank {
    int cls;                 // 0 primary, 1 other, 2 secondary, 3 File/System, 4 Composite
    int position;            // in the primary or secondary list
    std::string_view other;  // class 1: the group itself

    auto operator<=>(const GroupRank&) const = default;
};
GroupRank group_rank(std::string_view group0);
// For EXIF: the position of group1 in IFD0, ExifIFD, GPS, IFD1, InteropIFD, SubIFD, 6 when
// absent; 6 for every other group0.
int subgroup_rank(std::string_view group0, std::string_view group1);

// Stable: tags that compare equal keep their order.
void sort_tags(std::vector<Tag>& tags);

}  // namespace metadata
}  // namespace exif_core
