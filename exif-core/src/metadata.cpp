/*
 * Turns ExifTool-style JSON, an array with one object per file, into FileMetadata records whose
 * tags are ready to show or edit, and writes those records back out as JSON. parse_json walks the
 * objects and has make_tag split each key into groups and name, flatten the value to text and work
 * out from the tag catalogue how the tag is edited and whether it can be written. sort_tags then
 * puts the tags of each file into display order, using ranks taken from the positions in the
 * constant group lists. Malformed input gives empty results, not errors.
 */
#include "exif_core/metadata.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "exif_core/json.hpp"
#include "exif_core/tagdb.hpp"
#include "exif_core/text.hpp"

namespace exif_core {

namespace {

// Indexed by the numeric value of InputKind, so the order here must follow the enumerators, and a
// new kind needs a name at the matching place.
constexpr std::array<std::string_view, 11> kKindNames = {
    "date",    "time",    "dateTime", "map",       "singleChoice", "multipleChoice",
    "integer", "decimal", "text",     "thumbnail", "binary"};

constexpr std::array<std::string_view, 5> kWritableFileNames = {
    "FileName", "Directory", "FileModifyDate", "FileCreateDate", "FilePermissions"};
// Catalogue tags with these names are shown as thumbnails whatever kind the catalogue gives them.
constexpr std::array<std::string_view, 5> kCatalogueImages = {"Picture", "CoverArt", "JpgFromRaw",
                                                              "PreviewImage", "ThumbnailImage"};
// Tags whose value is a binary placeholder count as images only if named here. This is a separate
// list from the one above: OtherImage appears only in this one.
constexpr std::array<std::string_view, 6> kBinaryImages = {
    "ThumbnailImage", "PreviewImage", "JpgFromRaw", "OtherImage", "CoverArt", "Picture"};
// The position in this list and in the next two is the sort rank, so reordering them changes the
// order in which tags are displayed.
constexpr std::array<std::string_view, 8> kPrimaryGroups = {"EXIF", "XMP", "IPTC", "QuickTime",
                                                            "PDF",  "MIE", "DNG",  "GIF"};
constexpr std::array<std::string_view, 10> kSecondaryGroups = {
    "JFIF", "ICC_Profile", "MakerNotes", "Photoshop", "APP14",
    "MPF",  "PrintIM",     "FlashPix",   "Trailer",   "JUMBF"};
constexpr std::array<std::string_view, 6> kExifSubgroups = {"IFD0", "ExifIFD",    "GPS",
                                                            "IFD1", "InteropIFD", "SubIFD"};

// The names that mark a tag as basic. The set is built on the first call and shared afterwards;
// its views point at string literals, which live as long as the program.
const std::unordered_set<std::string_view>& basic_names() {
    static const std::unordered_set<std::string_view> names = {"FileName",
                                                               "FileSize",
                                                               "FileType",
                                                               "MIMEType",
                                                               "ImageWidth",
                                                               "ImageHeight",
                                                               "ImageSize",
                                                               "Megapixels",
                                                               "Duration",
                                                               "Rotation",
                                                               "Make",
                                                               "Model",
                                                               "SerialNumber",
                                                               "LensMake",
                                                               "LensModel",
                                                               "LensInfo",
                                                               "Software",
                                                               "FNumber",
                                                               "Aperture",
                                                               "ExposureTime",
                                                               "ShutterSpeed",
                                                               "ExposureCompensation",
                                                               "ExposureProgram",
                                                               "MeteringMode",
                                                               "ISO",
                                                               "FocalLength",
                                                               "FocalLengthIn35mmFormat",
                                                               "CreateDate",
                                                               "DateTimeOriginal",
                                                               "ModifyDate",
                                                               "OffsetTimeOriginal",
                                                               "DateCreated",
                                                               "GPSLatitude",
                                                               "GPSLongitude",
                                                               "GPSAltitude",
                                                               "GPSPosition",
                                                               "City",
                                                               "State",
                                                               "Province-State",
                                                               "Country",
                                                               "Country-PrimaryLocationName",
                                                               "Location",
                                                               "Sub-location",
                                                               "Title",
                                                               "ObjectName",
                                                               "Headline",
                                                               "ImageDescription",
                                                               "Description",
                                                               "Caption-Abstract",
                                                               "Keywords",
                                                               "Subject",
                                                               "Rating",
                                                               "Artist",
                                                               "Creator",
                                                               "By-line",
                                                               "Copyright",
                                                               "Rights",
                                                               "CopyrightNotice",
                                                               "Orientation",
                                                               "ColorSpace",
                                                               "WhiteBalance",
                                                               "Flash",
                                                               "UserComment"};
    return names;
}

// Returns the index of s in the list or -1. The search is linear, which suits these short lists.
template <std::size_t N>
int position_in(const std::array<std::string_view, N>& list, std::string_view s) {
    for (std::size_t i = 0; i < N; ++i)
        if (list[i] == s) return static_cast<int>(i);
    return -1;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
    return position_in(list, s) >= 0;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Extracts the byte count from ExifTool's placeholder for binary values: "(Binary data 5120 bytes,
// use -b option to extract)" gives 5120. Other text gives nothing, which is how make_tag tells
// ordinary values from binary ones.
std::optional<std::uint64_t> binary_count(std::string_view value) {
    constexpr std::string_view kLead = "(Binary data ";
    if (!value.starts_with(kLead)) return std::nullopt;
    std::string_view rest = value.substr(kLead.size());
    while (!rest.empty() && is_space(rest.front()))
        rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end]))
        ++end;
    std::string_view word = rest.substr(0, end);
    // from_chars takes no leading plus, so one is removed first.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    // The whole word must be a number that fits 64 bits; "12x", a lone plus and an overflowing
    // count are all refused.
    if (word.empty() || ec != std::errc() || p != word.data() + word.size()) return std::nullopt;
    return n;
}

// The catalogue's choice lists are compact arrays of string pairs written by its generator. They
// are read for every single-choice tag of every file shown, so the common shape has a direct
// reader; anything it does not recognise goes to the full JSON parser.
class ChoiceReader {
  public:
    explicit ChoiceReader(std::string_view s) : s_(s) {}

    // Reads the form [["1","Horizontal"],["3","Rotate 180"]] with no white space between the
    // parts. On false, out may already hold some pairs, so the caller has to clear it.
    bool read(std::vector<std::pair<std::string, std::string>>& out) {
        if (!take('[')) return false;
        if (take(']')) return at_end();
        while (true) {
            std::string raw, label;
            if (!take('[') || !string(raw) || !take(',') || !string(label) || !take(']'))
                return false;
            out.emplace_back(std::move(raw), std::move(label));
            if (take(']')) return at_end();
            if (!take(',')) return false;
        }
    }

  private:
    // Text after the closing bracket makes the read fail, which leaves the decision to the full
    // parser.
    bool at_end() const { return i_ == s_.size(); }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool hex4(std::uint32_t& v) {
        // i_ never passes the end of the text, so the subtraction cannot wrap around.
        if (s_.size() - i_ < 4) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            // Each digit shifts the earlier ones up by four bits: 00e9 builds 0, 0, 0xE, 0xE9.
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // Reads one quoted JSON string and appends its decoded text to out. Returns false on a missing
    // quote, an unknown escape or an unfinished string.
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (i_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            // JSON does not allow raw control characters inside strings. Bytes from 0x80 up pass
            // through unchanged, so UTF-8 text is kept as it is.
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (i_ >= s_.size()) return false;
            switch (s_[i_++]) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t v = 0;
                    // Surrogates stand for one character only in pairs, which this reader does not
                    // combine; it gives up and leaves them to the full parser.
                    if (!hex4(v) || (v >= 0xD800 && v <= 0xDFFF)) return false;
                    text::append_utf8(out, static_cast<char32_t>(v));
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

std::vector<std::pair<std::string, std::string>> parse_choices(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    if (ChoiceReader(text).read(out)) return out;
    // The direct reader may have stored pairs before it failed; without this they would appear
    // twice.
    out.clear();
    nlohmann::json j = parse_json_or_discarded(text);
    // Text that is not valid JSON arrives as a discarded value, which is not an array either, so
    // it also ends here.
    if (!j.is_array()) return {};
    for (const auto& pair : j) {
        // One malformed entry rejects the whole list, so callers get either all the choices or
        // none.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return {};
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

// Builds one tag from a JSON member. The key has up to three parts: "EXIF:ExifIFD:ISO" gives both
// groups and the name, "EXIF:ISO" uses EXIF for both groups, and a bare "ISO" goes to the group
// Other.
Tag make_tag(const std::string& key, const nlohmann::json& member) {
    Tag t;
    std::size_t first = key.find(':');
    if (first == std::string::npos) {
        t.group0 = t.group1 = "Other";
        t.name = key;
    } else {
        std::size_t second = key.find(':', first + 1);
        t.group0 = key.substr(0, first);
        if (second == std::string::npos) {
            t.group1 = t.group0;
            t.name = key.substr(first + 1);
        } else {
            t.group1 = key.substr(first + 1, second - first - 1);
            // Everything after the second colon is the name, including any further colons.
            t.name = key.substr(second + 1);
        }
    }
    // A list is kept twice: joined with commas in value for display, and element by element in
    // items, because the joined text cannot be split again reliably when an element itself
    // contains a comma.
    t.value = metadata::value_to_string(member);
    t.is_list = member.is_array();
    if (t.is_list)
        for (const auto& element : member)
            t.items.push_back(metadata::value_to_string(element));
    t.binary = binary_count(t.value);

    // These groups describe the file itself, so the catalogue is not consulted for them, and names
    // outside the short list keep the defaults of Tag.
    if (t.group0 == "File" || t.group0 == "System") {
        // ExifTool's file-system pseudo tags: only these few can be set through it.
        if (contains(kWritableFileNames, t.name)) {
            t.writable = true;
            // The names ending in Date are FileModifyDate and FileCreateDate; the other three are
            // edited as text.
            t.input = t.name.ends_with("Date") ? InputKind::DateTime : InputKind::Text;
        }
    } else if (const tagdb::Entry* e = tagdb::lookup(t.group0, t.name)) {
        t.input = input_kind_from(e->kind);
        // Comes after the catalogue kind, which it overrides.
        if (contains(kCatalogueImages, t.name)) t.input = InputKind::Thumbnail;
        if (!e->choices.empty()) t.choices = parse_choices(e->choices);
        // A single choice with nothing to choose from could not be edited, so it falls back to
        // free text. This must follow the parsing of the choices.
        if (t.input == InputKind::SingleChoice && t.choices.empty()) t.input = InputKind::Text;
        // Composite tags are computed by ExifTool from other tags, so they are not offered for
        // writing even though the catalogue knows them.
        t.writable = t.group0 != "Composite";
    }
    // Runs last, since a value that is only a placeholder overrides whatever kind was chosen
    // above: it must not be edited as ordinary text. The writable flag stays as it was.
    if (t.binary)
        t.input = contains(kBinaryImages, t.name) ? InputKind::Thumbnail : InputKind::Binary;
    t.basic = basic_names().contains(t.name);
    return t;
}

}  // namespace

// The kind is used as an index without a check, so it must be one of the eleven named values;
// input_kind_from guarantees that for numbers from the catalogue.
std::string_view input_kind_name(InputKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// Numbers above 10 have no name in kKindNames and become Text.
InputKind input_kind_from(std::uint8_t number) {
    return number <= 10 ? static_cast<InputKind>(number) : InputKind::Text;
}

// The members keep the order in which they are assigned here, because ordered_json preserves
// insertion order.
void to_json(nlohmann::ordered_json& j, const Tag& t) {
    j = nlohmann::ordered_json::object();
    j["group0"] = t.group0;
    j["group1"] = t.group1;
    j["name"] = t.name;
    j["value"] = t.value;
    j["isList"] = t.is_list;
    // null means that the tag is not binary, which differs from a binary value of 0 bytes.
    j["binary"] = t.binary ? nlohmann::ordered_json(*t.binary) : nlohmann::ordered_json(nullptr);
    j["writable"] = t.writable;
    j["input"] = input_kind_name(t.input);
    auto choices = nlohmann::ordered_json::array();
    // Each choice becomes a two-element array, raw value first, the same shape that parse_choices
    // reads.
    for (const auto& [raw, label] : t.choices)
        choices.push_back({raw, label});
    j["choices"] = std::move(choices);
    j["basic"] = t.basic;
    j["items"] = t.items;
}

void to_json(nlohmann::ordered_json& j, const FileMetadata& m) {
    j = nlohmann::ordered_json::object();
    j["path"] = m.path;
    auto tags = nlohmann::ordered_json::array();
    for (const Tag& t : m.tags)
        tags.push_back(t);
    j["tags"] = std::move(tags);
    j["readOnly"] = m.read_only;
}

namespace metadata {

// Flattens a JSON value to display text. null gives an empty string, strings lose their quotes,
// and arrays are joined recursively, so [1,[2,3]] becomes "1, 2, 3".
std::string value_to_string(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "";
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::array: {
            std::string out;
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ", ";
                // A flag is used instead of testing whether out is empty, so that an empty first
                // element still gets its separator: ["","a"] gives ", a".
                first = false;
                out += value_to_string(element);
            }
            return out;
        }
        default:
            // Compact JSON: integers stay integers, other numbers take the shortest text that
            // reads back, whole ones keeping ".0".
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

// Returns one record per object in the top-level array. Invalid JSON or another top-level type
// gives an empty list, and array elements that are not objects are skipped.
std::vector<FileMetadata> parse_json(std::string_view text) {
    // The object type is an ordered map: members come out in ascending byte order of their keys,
    // and a key given twice keeps its last value.
    nlohmann::json doc = parse_json_or_discarded(text);
    std::vector<FileMetadata> out;
    if (!doc.is_array()) return out;
    for (const auto& object : doc) {
        if (!object.is_object()) continue;
        FileMetadata m;
        if (auto it = object.find("SourceFile"); it != object.end() && it->is_string())
            m.path = it->get<std::string>();
        m.tags.reserve(object.size());
        for (const auto& [key, member] : object.items()) {
            // The path has already been stored in the record, so it is not repeated as a tag.
            if (key == "SourceFile") continue;
            m.tags.push_back(make_tag(key, member));
        }
        sort_tags(m.tags);
        out.push_back(std::move(m));
    }
    return out;
}

// The first number is the tier: listed main groups 0, unlisted groups 1, technical groups 2, file
// groups 3 and Composite 4. The second is the place within the tier, so EXIF gives 0, 0 and XMP
// gives 0, 1.
GroupRank group_rank(std::string_view group0) {
    if (int p = position_in(kPrimaryGroups, group0); p >= 0) return {0, p, {}};
    if (int p = position_in(kSecondaryGroups, group0); p >= 0) return {2, p, {}};
    if (group0 == "File" || group0 == "System") return {3, 0, {}};
    if (group0 == "Composite") return {4, 0, {}};
    // Unlisted groups share both numbers, so the name is added to tell them apart.
    return {1, 0, group0};
}

// Ranks only the EXIF subgroups, from IFD0 at 0 to SubIFD at 5. Everything else gets 6, which
// places unknown EXIF subgroups after the known ones and leaves other groups to be ordered by
// group1.
int subgroup_rank(std::string_view group0, std::string_view group1) {
    if (group0 != "EXIF") return 6;
    int p = position_in(kExifSubgroups, group1);
    return p >= 0 ? p : 6;
}

// Orders tags by group rank, subgroup rank, group1 and lower-case name. Small keys are sorted
// instead of the tags, so each name is lower-cased once and not at every comparison, and each tag
// is moved into its place once.
void sort_tags(std::vector<Tag>& tags) {
    struct Keyed {
        GroupRank group;
        int sub;
        std::string lower_name;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
        keys.push_back({group_rank(tags[i].group0), subgroup_rank(tags[i].group0, tags[i].group1),
                        text::unicode_lower(tags[i].name), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.group != b.group) return a.group < b.group;
        if (a.sub != b.sub) return a.sub < b.sub;
        // Reads group1 through the index, so tags must stay untouched until the sort has finished.
        if (int c = tags[a.index].group1.compare(tags[b.index].group1); c != 0) return c < 0;
        // Names that differ only in case tie here, and the stable sort keeps them in the order in
        // which they came in.
        return a.lower_name < b.lower_name;
    });
    std::vector<Tag> sorted;
    sorted.reserve(tags.size());
    // Each index occurs exactly once among the keys, so no tag is moved from twice.
    for (const Keyed& k : keys)
        sorted.push_back(std::move(tags[k.index]));
    tags = std::move(sorted);
}

}  // namespace metadata
}  // namespace exif_core
