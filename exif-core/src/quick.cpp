/*
 * Collects the basic facts about media files and carries them to and from JSON. walk() lists the
 * files of a folder; read() turns one path into a QuickInfo, where kind_of() decides by name
 * whether the file is opened, and fill() copies fields out of the EXIF block. thumbnail() opens
 * the file again and applies the same thumbnail_range() test that set hasThumb. The JSON writer
 * and reader must agree on their keys and share kKindNames. An unreadable file shows up as missing
 * values, while bad JSON comes back as an error text.
 */
#include "exif_core/quick.hpp"

#include "exif_core/dates.hpp"
#include "exif_core/json.hpp"
#include "exif_core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

namespace exif_core {

namespace {

// The position of a name is the numeric value of its Kind, in both directions of the conversion. A
// new or moved enumerator needs the same change here.
constexpr std::array<std::string_view, 6> kKindNames = {"image", "raw",      "video",
                                                        "audio", "document", "other"};

}  // namespace

// Indexes without a bounds check, so k must be one of the declared kinds.
std::string_view kind_name(Kind k) {
    return kKindNames[static_cast<std::size_t>(k)];
}

std::optional<Kind> kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<Kind>(i);
    return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const QuickInfo& q) {
    // The return type is spelled out because the two returns differ in type. An empty optional
    // becomes null instead of being left out, so the object has the same keys for each record.
    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        if (!v) return nullptr;
        return *v;
    };
    j = nlohmann::ordered_json::object();
    j["path"] = q.path;
    j["name"] = q.name;
    j["size"] = q.size;
    j["modified"] = q.modified;
    j["kind"] = kind_name(q.kind);
    j["dateTaken"] = opt(q.dateTaken);
    j["offset"] = opt(q.offset);
    j["lat"] = opt(q.lat);
    j["lon"] = opt(q.lon);
    j["orientation"] = opt(q.orientation);
    j["width"] = opt(q.width);
    j["height"] = opt(q.height);
    j["make"] = opt(q.make);
    j["model"] = opt(q.model);
    j["hasThumb"] = q.hasThumb;
    j["native"] = q.native;
}

nlohmann::ordered_json to_json(const QuickInfo& q) {
    nlohmann::ordered_json j;
    to_json(j, q);
    return j;
}

namespace {

// Reads fields one at a time and keeps only the first error, so callers can read them all and test
// error once at the end. It refers to the JSON value without owning it, so that value must outlive
// the Reader.
struct Reader {
    const nlohmann::json& j;
    std::string error;

    const nlohmann::json* get(const char* key, bool required) {
        auto it = j.find(key);
        // A null in an optional field counts as absent. A null in a required field is handed back
        // as a value, so the caller's type test reports it as the wrong type, not as missing.
        if (it == j.end() || (!required && it->is_null())) {
            if (required && error.empty()) error = std::string("missing field \"") + key + "\"";
            return nullptr;
        }
        return &*it;
    }
    void wrong(const char* key, const char* want) {
        if (error.empty()) error = std::string("field \"") + key + "\": expected " + want;
    }
    template <class T>
    void integer(const char* key, T& out, bool required = true) {
        const auto* v = get(key, required);
        if (!v) return;
        // The library keeps unsigned and signed integers apart, and each needs its own range test
        // before the cast. For an unsigned 16-bit T, 70000 fails here against 65535 and -5 fails
        // in the signed branch; 3.0 is a float and matches neither.
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                out = static_cast<T>(u);
                return;
            }
        } else if (v->is_number_integer()) {
            auto s = v->get<std::int64_t>();
            if (std::numeric_limits<T>::is_signed || s >= 0) {
                if (s >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                    out = static_cast<T>(s);
                    return;
                }
            }
        }
        wrong(key, "an integer in range");
    }
    template <class T>
    void integer(const char* key, std::optional<T>& out) {
        // Checked first so that a missing or null field leaves the optional empty instead of
        // holding zero.
        if (!get(key, false)) return;
        T v{};
        // The third argument selects the plain overload above. If the value is unsuitable, out
        // ends up holding 0, but error is then set and quick_info_from_json() drops the whole
        // record.
        integer(key, v, false);
        out = v;
    }
    void text(const char* key, std::string& out) {
        const auto* v = get(key, true);
        if (!v) return;
        if (v->is_string())
            out = v->get<std::string>();
        else
            wrong(key, "a string");
    }
    void text(const char* key, std::optional<std::string>& out) {
        const auto* v = get(key, false);
        if (!v) return;
        if (v->is_string())
            out = v->get<std::string>();
        else
            wrong(key, "a string or null");
    }
    void number(const char* key, std::optional<double>& out) {
        const auto* v = get(key, false);
        if (!v) return;
        if (v->is_number())
            out = v->get<double>();
        else
            wrong(key, "a number or null");
    }
    void flag(const char* key, bool& out) {
        const auto* v = get(key, true);
        if (!v) return;
        if (v->is_boolean())
            out = v->get<bool>();
        else
            wrong(key, "a boolean");
    }
};

}  // namespace

// Fields are read in a fixed order, so with several mistakes the earliest one in this order is
// reported. Keys that are not asked for are ignored.
Result<QuickInfo, std::string> quick_info_from_json(const nlohmann::json& j) {
    if (!j.is_object()) return fail(std::string("expected an object"));
    QuickInfo q;
    Reader r{j, {}};
    r.text("path", q.path);
    r.text("name", q.name);
    r.integer("size", q.size);
    r.integer("modified", q.modified);
    std::string kind;
    r.text("kind", kind);
    // After an earlier error kind may still be empty, and looking it up would replace the real
    // cause with a message about an unknown kind.
    if (r.error.empty()) {
        auto k = kind_from_name(kind);
        if (!k) return fail("field \"kind\": unknown kind \"" + kind + "\"");
        q.kind = *k;
    }
    r.text("dateTaken", q.dateTaken);
    r.text("offset", q.offset);
    r.number("lat", q.lat);
    r.number("lon", q.lon);
    r.integer("orientation", q.orientation);
    r.integer("width", q.width);
    r.integer("height", q.height);
    r.text("make", q.make);
    r.text("model", q.model);
    r.flag("hasThumb", q.hasThumb);
    r.flag("native", q.native);
    if (!r.error.empty()) return fail(std::move(r.error));
    return q;
}

// Rejects repeated keys, which the JSON library would otherwise merge silently into one. The
// callback always returns true, so it only watches the parse and removes nothing.
Result<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
    // One set of keys per object still open, innermost last. In {"a":1,"b":{"a":2}} the second "a"
    // goes into a new set and is accepted, while {"a":1,"a":2} fails.
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    auto parsed =
        parse_json_limited(text, [&](nlohmann::json::parse_event_t ev, nlohmann::json& value) {
            using E = nlohmann::json::parse_event_t;
            if (ev == E::object_start) {
                open.emplace_back();
            } else if (ev == E::object_end) {
                if (!open.empty()) open.pop_back();
            } else if (ev == E::key && !open.empty() && duplicate.empty()) {
                auto key = value.get<std::string>();
                if (!open.back().insert(key).second) duplicate = key;
            }
            return true;
        });
    // A syntax error takes precedence: the duplicate is reported only for text that parsed.
    if (parsed && !duplicate.empty()) return fail("duplicate field \"" + duplicate + "\"");
    return parsed;
}

Result<QuickInfo, std::string> quick_info_from_text(std::string_view text) {
    auto j = parse_json_strict(text);
    if (!j) return fail(j.error());
    return quick_info_from_json(*j);
}

}  // namespace exif_core

namespace exif_core::quick {

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kDateTimeOriginal = 0x9003, kDateTimeDigitized = 0x9004, kDateTime = 0x0132;
constexpr std::uint16_t kOffsetTimeOriginal = 0x9011, kOffsetTime = 0x9010;
constexpr std::uint16_t kPixelX = 0xA002, kPixelY = 0xA003;
constexpr std::uint16_t kNewSubfileType = 0x00FE, kImageWidth = 0x0100, kImageLength = 0x0101;
constexpr std::uint16_t kOrientation = 0x0112, kMake = 0x010F, kModel = 0x0110;
constexpr std::uint16_t kThumbOffset = 0x0201, kThumbLength = 0x0202;

using tiff::Dir;

using text::utf8_lossy;

// Dropping a "/" can expose a "/." and the reverse, hence the outer loop: "/a/b/./" becomes
// "/a/b/.", then "/a/b", and the result is "b". The root folder gives an empty name.
std::string file_name_bytes(const fs::path& p) {
    std::string s = p.native();
    // Trailing separators and "." components name the same folder; ".." names none.
    for (;;) {
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0)
            s.resize(s.size() - 2);
        else
            break;
    }
    auto slash = s.rfind('/');
    std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (name == ".." || name == ".") return "";
    return name;
}

bool is_ext_in(std::string_view ext, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Opens a regular file for reading; -1 for anything else, so a FIFO or device named like a photo
// cannot block or stream forever.
int open_regular(const fs::path& path, struct stat& st) {
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    // Asking the open descriptor, not the path, means the type and size belong to the very file
    // that will be read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes the descriptor at the end of the scope and accepts -1 for a failed open. A copy would
// close the same descriptor a second time, so do not copy it.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Adds degrees, minutes and seconds, each divided by 60 times more than the one before: 40/1,
// 26/1, 46/1 gives 40 + 26/60 + 46/3600, about 40.4461. A zero denominator yields infinity or NaN,
// which fill() filters out.
std::optional<double> degrees(const tiff::Block& b, const tiff::Field* f) {
    if (!f) return std::nullopt;
    auto r = b.rationals(*f, 3);
    if (!r || r->empty()) return std::nullopt;
    double v = 0, scale = 1;
    for (auto [n, d] : *r) {
        v += static_cast<double>(n) / static_cast<double>(d) / scale;
        scale *= 60;
    }
    return v;
}

std::optional<std::uint32_t> uint_of(const tiff::Block& b, Dir d, std::uint16_t tag) {
    const tiff::Field* f = b.find(d, tag);
    return f ? b.uint(*f) : std::nullopt;
}

// Blank text counts as absent, because ascii() returns nothing for it; the fallbacks in fill()
// rely on this.
std::optional<std::string> ascii_of(const tiff::Block& b, Dir d, std::uint16_t tag) {
    const tiff::Field* f = b.find(d, tag);
    return f ? ascii(b, *f) : std::nullopt;
}

void fill(QuickInfo& q, const tiff::Block& b) {
    for (auto [dir, tag] :
         {std::pair{Dir::Exif, kDateTimeOriginal}, std::pair{Dir::Exif, kDateTimeDigitized},
          std::pair{Dir::Primary, kDateTime}}) {
        auto text = ascii_of(b, dir, tag);
        if (!text) continue;
        if (ExifDate::parse(*text)) q.dateTaken = std::move(*text);
        // The first tag with any text settles the matter. If that text does not parse, dateTaken
        // stays empty and the later tags are not consulted.
        break;
    }
    q.offset = ascii_of(b, Dir::Exif, kOffsetTimeOriginal);
    if (!q.offset) q.offset = ascii_of(b, Dir::Exif, kOffsetTime);

    auto lat = degrees(b, b.find(Dir::Gps, 2));
    auto lon = degrees(b, b.find(Dir::Gps, 4));
    // A position needs both halves. The stored angles carry no sign, so the reference letters
    // supply it: 33.5 with "S" becomes -33.5. Exactly 0, 0 is treated as no position.
    if (lat && lon && std::isfinite(*lat) && std::isfinite(*lon)) {
        auto lat_ref = ascii_of(b, Dir::Gps, 1);
        auto lon_ref = ascii_of(b, Dir::Gps, 3);
        if (lat_ref && lat_ref->starts_with('S')) *lat = -*lat;
        if (lon_ref && lon_ref->starts_with('W')) *lon = -*lon;
        if (std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180 && !(*lat == 0 && *lon == 0)) {
            q.lat = lat;
            q.lon = lon;
        }
    }

    if (auto o = uint_of(b, Dir::Primary, kOrientation))
        q.orientation = static_cast<std::uint16_t>(*o);

    auto subfile = uint_of(b, Dir::Primary, kNewSubfileType);
    // Bit 0 marks a reduced-size image in TIFF. The primary directory's dimensions then describe
    // the preview, so they must not stand in for missing EXIF ones.
    bool preview = subfile && (*subfile & 1u);
    q.width = uint_of(b, Dir::Exif, kPixelX);
    q.height = uint_of(b, Dir::Exif, kPixelY);
    if (!preview) {
        if (!q.width) q.width = uint_of(b, Dir::Primary, kImageWidth);
        if (!q.height) q.height = uint_of(b, Dir::Primary, kImageLength);
    }
    q.make = ascii_of(b, Dir::Primary, kMake);
    q.model = ascii_of(b, Dir::Primary, kModel);
    q.hasThumb = thumbnail_range(b).has_value();
    q.native = true;
}

// Whether the resolved `target` is `root` or lies below it, component by component.
bool inside(const fs::path& root, const fs::path& target) {
    // Comparing components, not characters, keeps "/a/bc" from counting as inside "/a/b". Both
    // paths must already be canonical, or ".." and links would distort the answer.
    return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first ==
           root.end();
}

// Appends the files of one folder, descending where a subfolder sorts. root stays the canonical
// top folder at every depth, and visited is shared by the whole walk. A folder that cannot be
// opened adds nothing.
void walk_into(const fs::path& folder, bool recursive, std::vector<fs::path>& out,
               const fs::path& root, std::set<std::pair<dev_t, ino_t>>& visited) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    // Directory order is arbitrary, so sorting by raw bytes makes the result repeatable, including
    // which files fall under the limit.
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    for (const auto& p : entries) {
        // out is shared by all levels, so the limit covers the whole walk and also counts paths
        // that were in the list beforehand.
        if (out.size() >= walk_limit) return;
        const std::string name = p.filename().native();
        // Not offered at all: the page would send such a name back as another one.
        if (!representable(name)) continue;
        // ExifTool keeps backups as "photo.jpg_original" and uses the other suffix for temporary
        // files. The test comes before the type is known, so folders with such names are skipped
        // too.
        if (name.starts_with('.') || name.ends_with("_original") || name.ends_with("_exiftool_tmp"))
            continue;
        struct stat st {};
        // stat follows links, so a linked file is judged by its target, and a broken link is
        // skipped here.
        if (::stat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!recursive) continue;
            // A link to a folder elsewhere (even "/") would admit files the user never opened.
            struct stat lst {};
            if (::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
                fs::path target = fs::canonical(p, ec);
                if (ec || !inside(root, target)) continue;
            }
            // A symbolic link back up the tree would list the same files again under new paths.
            if (visited.insert({st.st_dev, st.st_ino}).second)
                walk_into(p, recursive, out, root, visited);
            continue;
        }
        // FIFOs, sockets and devices named like photos would block or stream on reading.
        if (!S_ISREG(st.st_mode)) continue;
        if (kind_of(p) != Kind::Other) out.push_back(p);
    }
}

}  // namespace

// read() passes the path and name through utf8_lossy, so a name changed by that conversion would
// no longer lead back to its file.
bool representable(std::string_view native) {
    return utf8_lossy(native) == native;
}

// Judges by the last extension alone, without touching the file: "IMG.JPG" is an image, while
// ".jpg" and a name without a dot are Other.
Kind kind_of(const fs::path& path) {
    std::string name = file_name_bytes(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return Kind::Other;
    std::string ext = utf8_lossy(std::string_view(name).substr(dot + 1));
    // The lists below are lower case and compared exactly, so this must run first. Only ASCII
    // letters are changed, whatever the locale.
    for (auto& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (is_ext_in(ext, {"jpg", "jpe", "jpeg", "png", "gif", "bmp", "tif", "tiff", "hif", "heic",
                        "heif", "avif", "webp", "jxl", "jp2", "psd", "svg", "ico"}))
        return Kind::Image;
    if (is_ext_in(ext, {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf",
                        "sr2", "raf", "orf", "rw2", "pef", "srw", "x3f", "3fr",
                        "iiq", "rwl", "mrw", "erf", "kdc", "dcr", "mos"}))
        return Kind::Raw;
    if (is_ext_in(ext, {"mp4", "mov", "m4v", "3gp", "3g2", "avi", "mkv", "mts", "m2ts", "wmv",
                        "lrv", "mpg", "mpeg", "webm", "insv"}))
        return Kind::Video;
    if (is_ext_in(ext,
                  {"mp3", "m4a", "wav", "ogg", "aac", "aif", "aiff", "wma", "ape", "flac", "opus"}))
        return Kind::Audio;
    if (is_ext_in(ext, {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp",
                        "eps", "ai", "indd", "epub", "xmp", "gpx", "kml"}))
        return Kind::Document;
    return Kind::Other;
}

std::optional<tiff::Block> read_exif(tiff::Source& source) {
    return tiff::read_exif(source);
}

std::optional<std::string> ascii(const tiff::Block& block, const tiff::Field& field) {
    auto raw = block.ascii_bytes(field);
    if (!raw) return std::nullopt;
    std::string text = utf8_lossy(*raw);
    // Padding NULs go first, so that spaces in front of them are at the end when the text is
    // trimmed: "Cam  " followed by two NULs becomes "Cam".
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::string_view t = text::trim_ascii(text);
    if (t.empty()) return std::nullopt;
    // t points into the local text, so the result has to be a copy.
    return std::string(t);
}

std::optional<Range> thumbnail_range(const tiff::Block& b) {
    auto offset = uint_of(b, Dir::Thumbnail, kThumbOffset);
    auto length = uint_of(b, Dir::Thumbnail, kThumbLength);
    if (!offset || !length || *length == 0 || *length > kMaxThumbnailBytes) return std::nullopt;
    // Added in 64 bits because a 32-bit sum could wrap: offset 4294967295 plus length 2 would come
    // out as 1 and pass the test below.
    std::uint64_t end = std::uint64_t{*offset} + *length;
    // The first test, with a length above zero, proves that the offset lies inside the block, so
    // the subtraction cannot go below zero. Two bytes must remain for the JPEG start marker
    // checked next.
    if (end > b.length() || b.length() - *offset < 2) return std::nullopt;
    try {
        auto head = b.bytes(*offset, 2);
        if (head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
    } catch (const ParseError&) {
        return std::nullopt;
    }
    return Range{*offset, *length};
}

QuickInfo read(const fs::path& path) {
    QuickInfo q;
    q.path = utf8_lossy(path.native());
    q.name = utf8_lossy(file_name_bytes(path));
    q.kind = kind_of(path);
    auto examine = [&](const struct stat& st) {
        q.size = static_cast<std::uint64_t>(st.st_size);
        // Times before 1970 are negative and are stored as 0.
        q.modified = st.st_mtim.tv_sec >= 0 ? st.st_mtim.tv_sec : 0;
    };
    struct stat st {};
    // Other kinds are never opened; their size and time come from the path alone.
    if (q.kind != Kind::Image && q.kind != Kind::Raw) {
        if (::stat(path.c_str(), &st) == 0) examine(st);
        return q;
    }
    // Opening first and examining the open file saves a path lookup per photo; system calls are
    // most of what a quick read costs.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A file without read permission can still be examined by path, so it keeps its size and time.
    if (fd < 0) {
        if (::stat(path.c_str(), &st) == 0) examine(st);
        return q;
    }
    Fd guard{fd};
    if (::fstat(fd, &st) != 0) return q;
    examine(st);
    // A FIFO or device named like a photo is never read: it could block or stream forever.
    if (!S_ISREG(st.st_mode)) return q;
    // Memory running out on one file costs that file its EXIF fields (ExifTool fills them in
    // later), not the read of a whole folder.
    try {
        tiff::FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
        // The qualifier is needed: src has a type from the tiff namespace, so a plain call would
        // also find tiff::read_exif and be ambiguous.
        auto block = quick::read_exif(src);
        if (!block) return q;
        // Filling a copy leaves q untouched if memory runs out halfway, so the handler returns the
        // file facts without a partial set of EXIF fields.
        QuickInfo read = q;
        fill(read, *block);
        return read;
    } catch (const std::bad_alloc&) {
        return q;
    }
}

std::optional<std::vector<std::uint8_t>> thumbnail(const fs::path& path) {
    struct stat st {};
    // open_regular() must run before src is built, since it also fills in st, whose size bounds
    // the source.
    Fd fd{open_regular(path, st)};
    if (fd.fd < 0) return std::nullopt;
    tiff::FileSource src(fd.fd, static_cast<std::uint64_t>(st.st_size));
    auto block = quick::read_exif(src);
    if (!block) return std::nullopt;
    auto range = thumbnail_range(*block);
    if (!range) return std::nullopt;
    try {
        // The range counts from the start of the EXIF block, not of the file, so it has to be read
        // through the block.
        return block->bytes(range->offset, static_cast<std::size_t>(range->length));
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

void walk(const fs::path& folder, bool recursive, std::vector<fs::path>& out) {
    std::set<std::pair<dev_t, ino_t>> visited;
    struct stat st {};
    // Entering the starting folder first keeps a link that leads back to it from listing its files
    // twice.
    if (::stat(folder.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return;
    // The walk uses folder as the caller wrote it, so the listed paths keep that spelling; the
    // canonical root serves only to check links.
    walk_into(folder, recursive, out, root, visited);
}

}  // namespace exif_core::quick
