/*
 * Recognises JPEG, PNG and WebP data by its leading bytes, looks up the orientation in an Exif
 * block, and serialises lists of tag entries as a big-endian TIFF block. For writing, each value
 * is first encoded to a type code, a count and raw bytes; write_ifd then lays the entries out as a
 * directory followed by the values too long to fit inside it. Tiff::to_bytes writes the header and
 * the primary directory, then appends the Exif and GPS directories, going back to fill in each
 * pointer once the position of its directory is known.
 */
#include "exif_core/format.hpp"

#include <algorithm>
#include <cstring>

#include "exif_core/tiff.hpp"

namespace exif_core::strip {

namespace {

constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kGpsPointer = 34853;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

// A value in TIFF form. The count is in elements, not bytes: two rationals give count 2 and 16
// bytes.
struct Encoded {
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint8_t> bytes;
};

Encoded encode(const Value& value) {
    Encoded e{};
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                e = {1, static_cast<std::uint32_t>(v.size()), v};
            } else if constexpr (std::is_same_v<T, Ascii>) {
                // The terminating NUL is part of the count: "abc" gives count 4 and the bytes a,
                // b, c, 0.
                e = {2,
                     static_cast<std::uint32_t>(v.text.size() + 1),
                     {v.text.begin(), v.text.end()}};
                e.bytes.push_back(0);
            } else if constexpr (std::is_same_v<T, std::vector<std::uint16_t>>) {
                e = {3, static_cast<std::uint32_t>(v.size()), {}};
                for (auto x : v)
                    put16(e.bytes, x);
            } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
                e = {4, static_cast<std::uint32_t>(v.size()), {}};
                for (auto x : v)
                    put32(e.bytes, x);
            } else if constexpr (std::is_same_v<T, std::vector<Rational>>) {
                e = {5, static_cast<std::uint32_t>(v.size()), {}};
                for (auto [n, d] : v)
                    put32(e.bytes, n), put32(e.bytes, d);
            } else {
                // What remains is the signed rational, type 10. The cast to unsigned keeps the bit
                // pattern, so -1 is written as FF FF FF FF.
                e = {10, static_cast<std::uint32_t>(v.size()), {}};
                for (auto [n, d] : v)
                    put32(e.bytes, static_cast<std::uint32_t>(n)),
                        put32(e.bytes, static_cast<std::uint32_t>(d));
            }
        },
        value);
    return e;
}

}  // namespace

std::optional<Format> detect(std::span<const std::uint8_t> b) {
    auto starts = [&](std::size_t at, std::string_view m) {
        return b.size() >= at + m.size() && std::memcmp(b.data() + at, m.data(), m.size()) == 0;
    };
    if (starts(0, "\xFF\xD8\xFF")) return Format::Jpeg;
    if (starts(0, "\x89PNG\r\n\x1a\n")) return Format::Png;
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are not compared.
    if (starts(0, "RIFF") && starts(8, "WEBP")) return Format::Webp;
    return std::nullopt;
}

std::optional<std::uint32_t> orientation(std::span<const std::uint8_t> bytes) {
    tiff::MemorySource src(bytes);
    auto block = tiff::read_exif(src);
    if (!block) return std::nullopt;
    const tiff::Field* f = block->find(tiff::Dir::Primary, kOrientation);
    if (!f) return std::nullopt;
    return block->uint(*f);
}

IoError bad(std::string message) {
    return IoError{std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

// Appends one directory to out and returns, for each tag, the index in out of its four-byte value
// field, so that the caller can patch it. Offsets count from the start of out, so out must hold
// the TIFF block from its very first byte.
std::vector<std::pair<std::uint16_t, std::size_t>> write_ifd(std::vector<std::uint8_t>& out,
                                                             std::vector<Entry> entries) {
    // TIFF requires the entries of a directory in ascending tag order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const std::size_t start = out.size();
    const std::size_t n = entries.size();
    // Two bytes of entry count, twelve per entry and four for the next-directory offset come
    // before the data: with start 8 and two entries, data begins at 38.
    const std::size_t data_start = start + 2 + 12 * n + 4;
    std::vector<std::uint8_t> dir;
    std::vector<std::uint8_t> data;
    std::vector<std::pair<std::uint16_t, std::size_t>> positions;
    dir.reserve(2 + 12 * n + 4);
    put16(dir, static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        Encoded e = encode(entries[i].value);
        put16(dir, entries[i].tag);
        put16(dir, e.type);
        put32(dir, e.count);
        // Up to four bytes sit in the entry itself, left-aligned and zero-padded: orientation 6
        // becomes 00 06 00 00. Longer values go to the data area and the entry holds their offset.
        if (e.bytes.size() <= 4) {
            e.bytes.resize(4, 0);
            dir.insert(dir.end(), e.bytes.begin(), e.bytes.end());
        } else {
            put32(dir, static_cast<std::uint32_t>(data_start + data.size()));
            data.insert(data.end(), e.bytes.begin(), e.bytes.end());
            // Keeps the next value, and a directory appended later, on an even offset as TIFF
            // asks.
            if (data.size() % 2) data.push_back(0);
        }
        positions.emplace_back(entries[i].tag, start + 2 + 12 * i + 8);
    }
    // Zero ends the chain: no further directory follows this one.
    put32(dir, 0);
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), data.begin(), data.end());
    return positions;
}

Tiff Tiff::orientation_only(std::uint16_t v) {
    Tiff t;
    t.ifd0.push_back({kOrientation, std::vector<std::uint16_t>{v}});
    return t;
}

std::vector<std::uint8_t> Tiff::to_bytes() const {
    std::vector<std::uint8_t> out = {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
    std::vector<Entry> primary = ifd0;
    // The zero is a placeholder. A single 32-bit value is stored inside its entry, so the real
    // offset can overwrite it later without moving anything.
    if (!exif.empty()) primary.push_back({kExifPointer, std::vector<std::uint32_t>{0}});
    if (!gps.empty()) primary.push_back({kGpsPointer, std::vector<std::uint32_t>{0}});
    auto positions = write_ifd(out, std::move(primary));
    auto sub = [&](const std::vector<Entry>& list, std::uint16_t pointer) {
        if (list.empty()) return;
        // Taken before the directory is written, because it will begin at the current end of out.
        auto offset = static_cast<std::uint32_t>(out.size());
        write_ifd(out, list);
        auto it = std::find_if(positions.begin(), positions.end(),
                               [&](const auto& p) { return p.first == pointer; });
        // The pointer entry was added to the primary directory under the same non-empty condition,
        // so the search finds one.
        std::size_t at = it->second;
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
    };
    sub(exif, kExifPointer);
    sub(gps, kGpsPointer);
    return out;
}

}  // namespace exif_core::strip
