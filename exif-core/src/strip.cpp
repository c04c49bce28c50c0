/*
 * Rewrites a JPEG, PNG or WebP image held in memory without its metadata, leaving the coded
 * picture data as it is. clean detects the format and hands over to the matching function, which
 * can also be called directly and therefore checks the format again. Each one first asks
 * orientation_block for a small replacement Exif block, then walks the segments or chunks of the
 * input, copies those worth keeping and inserts the block where the container allows it. The
 * result is a new buffer, and a broken structure gives an error instead of partial output.
 */
#include "exif_core/strip.hpp"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "exif_core/cursor.hpp"

namespace exif_core::strip {

namespace {

// The orientation block, when the input's orientation asks for one.
std::optional<Bytes> orientation_block(std::span<const std::uint8_t> bytes) {
    auto o = orientation(bytes);
    if (!o) return std::nullopt;
    auto v = static_cast<std::uint16_t>(*o);
    // Orientation 1 is the normal upright position, which viewers assume without any Exif, so no
    // block is needed.
    if (v == 1) return std::nullopt;
    return Tiff::orientation_only(v).to_bytes();
}

void append(Bytes& out, std::span<const std::uint8_t> s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Writes the low 16 bits, high byte first, and drops anything above them; put32be relies on this
// by passing its two halves.
void put16be(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32be(Bytes& out, std::uint32_t v) {
    put16be(out, v >> 16);
    put16be(out, v & 0xFFFF);
}
void put32le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool begins(std::span<const std::uint8_t> s, std::string_view m) {
    return s.size() >= m.size() && std::memcmp(s.data(), m.data(), m.size()) == 0;
}

// Index of the first FF D9 at or after `from`, or none. The entropy-coded data is most of a
// JPEG and holds an FF every few hundred bytes, so this search sets the cleaner's speed: memchr
// jumps between FF bytes far faster than a two-byte search.
std::optional<std::size_t> find_eoi(std::span<const std::uint8_t> s, std::size_t from) {
    while (from + 1 < s.size()) {
        // The search stops one byte early, so s[i + 1] exists for every hit.
        const void* p = std::memchr(s.data() + from, 0xFF, s.size() - from - 1);
        if (!p) return std::nullopt;
        std::size_t i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - s.data());
        if (s[i + 1] == 0xD9) return i;
        // Moves on by one byte, not two, so that in FF FF D9 the second FF is still tried.
        from = i + 1;
    }
    return std::nullopt;
}

// Decides by marker and signature. len counts its own two bytes, so a five-byte signature needs at
// least 7 and the twelve-byte ICC one 14. The other application segments and comments go; tables,
// frame headers and scans stay, because decoding needs them.
bool keep_jpeg_segment(std::uint8_t marker, std::uint16_t len,
                       std::span<const std::uint8_t> payload) {
    using namespace std::string_view_literals;
    switch (marker) {
        case 0xE0:
            // The sv literals include the closing NUL in the comparison, which a conversion from a
            // plain C string would cut off.
            return len >= 7 && (begins(payload, "JFIF\0"sv) || begins(payload, "JFXX\0"sv));
        case 0xE2:
            return len >= 14 && begins(payload, "ICC_PROFILE\0"sv);
        case 0xEE:
            return len >= 7 && begins(payload, "Adobe");
        case 0xFE:
            return false;
        default:
            return !(marker >= 0xE1 && marker <= 0xEF);
    }
}

// An allow list, the reverse of the JPEG rule: a chunk type not named here is dropped, text, time
// and the old eXIf included. acTL, fcTL and fdAT carry the frames of animated PNGs.
constexpr std::string_view kPngKept[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                         "cHRM", "sRGB", "iCCP", "sBIT", "bKGD", "pHYs",
                                         "acTL", "fcTL", "fdAT", "cICP", "mDCv", "cLLi"};

}  // namespace

Result<Bytes, IoError> clean(std::span<const std::uint8_t> bytes) {
    auto f = detect(bytes);
    if (!f) return fail(bad("unsupported format"));
    switch (*f) {
        case Format::Jpeg:
            return clean_jpeg(bytes);
        case Format::Png:
            return clean_png(bytes);
        case Format::Webp:
            return clean_webp(bytes);
    }
    return fail(bad("unsupported format"));
}

Result<Bytes, IoError> clean_jpeg(std::span<const std::uint8_t> bytes) {
    if (detect(bytes) != Format::Jpeg) return fail(bad("unsupported format"));
    // Read from the input before the walk, which drops the Exif segment that holds it.
    auto block = orientation_block(bytes);
    Bytes out;
    out.reserve(bytes.size() + 64);
    out.push_back(0xFF);
    out.push_back(0xD8);
    ByteCursor c(bytes);
    c.seek(2);
    bool decided = false;
    for (;;) {
        // The marker's FF is the last of a run of fill bytes.
        if (c.at_end() || c.u8_at(c.pos()) != 0xFF) return fail(bad("broken JPEG"));
        while (c.has(2) && c.u8_at(c.pos() + 1) == 0xFF)
            c.skip(1);
        if (!c.has(4)) return fail(bad("broken JPEG"));
        std::size_t at = c.pos();
        std::uint8_t marker = c.u8_at(at + 1);
        if (marker == 0xD9) {
            out.push_back(0xFF);
            out.push_back(0xD9);
            return out;
        }
        std::uint16_t len = c.u16_at(at + 2);
        // A length below 2 can't even cover its own field and would make the segment shorter than
        // the four bytes that subspan(4) skips.
        if (len < 2 || !c.has_at(at, 2u + len)) return fail(bad("broken JPEG segment"));
        auto segment = c.bytes_at(at, 2u + len);
        auto payload = segment.subspan(4);
        bool keep = keep_jpeg_segment(marker, len, payload);
        // The block goes in once, before the first segment that isn't a kept APP0, so a JFIF
        // header stays directly behind the start marker. For JFIF, old Exif, DQT the output is
        // JFIF, new Exif, DQT.
        if (!decided && !(marker == 0xE0 && keep)) {
            decided = true;
            if (block) {
                out.push_back(0xFF);
                out.push_back(0xE1);
                // The length covers itself and the six-byte Exif signature but not the marker: a
                // 26-byte block gives 34.
                put16be(out, static_cast<std::uint32_t>(2 + 6 + block->size()));
                append(out, std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>("Exif\0\0"), 6));
                append(out, *block);
            }
        }
        if (keep) append(out, segment);
        c.seek(at + 2u + len);
        // Compressed data follows the scan header without a length, so the segment walk ends here.
        // Everything up to and including the end marker is copied verbatim, and bytes after it are
        // left out.
        if (marker == 0xDA) {
            std::size_t scan = c.pos();
            auto eoi = c.remaining() < 2 ? std::nullopt : find_eoi(bytes, scan);
            if (!eoi) return fail(bad("JPEG without end marker"));
            append(out, c.bytes_at(scan, *eoi + 2 - scan));
            return out;
        }
    }
}

Result<Bytes, IoError> clean_png(std::span<const std::uint8_t> bytes) {
    if (detect(bytes) != Format::Png) return fail(bad("unsupported format"));
    auto block = orientation_block(bytes);
    Bytes out;
    out.reserve(bytes.size() + 64);
    ByteCursor c(bytes);
    append(out, c.bytes(8));
    bool inserted = false;
    for (;;) {
        // Twelve bytes are the smallest chunk: length, type and CRC around no data.
        if (!c.has(12)) return fail(bad("PNG without IEND"));
        std::size_t at = c.pos();
        std::uint32_t n = c.u32be();
        auto type = c.text(4);
        // n comes from the file and may be as large as 0xFFFFFFFF; with a 32-bit size_t a plain
        // sum would wrap to 11 and pass the test.
        if (!c.has_at(at, checked_add<std::size_t>(12, n))) return fail(bad("broken PNG chunk"));
        auto chunk = c.bytes_at(at, 12u + n);
        c.seek(at + 12u + n);
        // Placed ahead of the image data, or ahead of IEND when there is none, and before the
        // current chunk is copied.
        if (!inserted && (type == "IDAT" || type == "IEND")) {
            inserted = true;
            if (block) {
                put32be(out, static_cast<std::uint32_t>(block->size()));
                // A PNG checksum covers the type and the data but not the length, so the start is
                // noted after the length is written.
                std::size_t crc_from = out.size();
                append(out, std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>("eXIf"), 4));
                append(out, *block);
                uLong crc = crc32(0L, Z_NULL, 0);
                crc = crc32(crc, out.data() + crc_from, static_cast<uInt>(out.size() - crc_from));
                put32be(out, static_cast<std::uint32_t>(crc));
            }
        }
        for (auto k : kPngKept) {
            if (type == k) {
                // The chunk is copied with its length and CRC, so nothing has to be recomputed.
                append(out, chunk);
                break;
            }
        }
        if (type == "IEND") return out;
    }
}

Result<Bytes, IoError> clean_webp(std::span<const std::uint8_t> bytes) {
    if (detect(bytes) != Format::Webp) return fail(bad("unsupported format"));
    auto block = orientation_block(bytes);
    ByteCursor c(bytes);
    std::uint64_t declared = ByteCursor(bytes).sub(4, 4).u32le();
    // The RIFF size counts from byte 8. The sum is made in 64 bits and limited to the buffer, so
    // an overstated size can't lead past the end, and bytes behind the declared end are ignored.
    std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(8 + declared, bytes.size()));
    // Holds views, not copies: they point into the input, block or exif_id, which must all live
    // until the output is written.
    struct Chunk {
        std::span<const std::uint8_t> id;
        std::span<const std::uint8_t> payload;
    };
    std::vector<Chunk> kept;
    std::size_t pos = 12;
    // Testing end first keeps the unsigned end - 8 from wrapping to a huge number.
    while (end >= 8 && pos <= end - 8) {
        auto id = c.bytes_at(pos, 4);
        std::uint32_t s = c.sub(pos + 4, 4).u32le();
        std::size_t data = pos + 8;
        if (s > end - data) return fail(bad("broken WebP chunk"));
        if (!begins(id, "EXIF") && !begins(id, "XMP ")) kept.push_back({id, c.bytes_at(data, s)});
        pos = data + s;
        // Odd payloads are followed by a padding byte that the size leaves out: 5 bytes at offset
        // 20 put the next chunk at 26. The min accepts a last chunk without its padding.
        if (s & 1u) pos = std::min(pos + 1, end);
    }
    const std::uint8_t exif_id[4] = {'E', 'X', 'I', 'F'};
    bool vp8x = !kept.empty() && begins(kept.front().id, "VP8X");
    bool has_exif = false;
    // Exif in WebP needs the extended format, announced by a leading VP8X chunk, so the block is
    // added only then.
    if (vp8x && block) {
        kept.push_back({exif_id, *block});
        has_exif = true;
    }
    Bytes out;
    out.reserve(bytes.size() + 64);
    append(out, c.bytes_at(0, 4));
    // A placeholder; the real size is filled in at the end, once the output is complete.
    put32le(out, 0);
    append(out, c.bytes_at(8, 4));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        append(out, kept[i].id);
        put32le(out, static_cast<std::uint32_t>(kept[i].payload.size()));
        std::size_t payload_at = out.size();
        append(out, kept[i].payload);
        if (kept[i].payload.size() & 1u) out.push_back(0);
        if (i == 0 && vp8x && !kept[i].payload.empty()) {
            // The first VP8X byte holds the feature flags. The XMP bit is cleared because those
            // chunks were dropped, and the Exif bit too unless a new block was added, so the
            // header doesn't announce missing chunks.
            out[payload_at] &= static_cast<std::uint8_t>(~0x04u);
            if (!has_exif) out[payload_at] &= static_cast<std::uint8_t>(~0x08u);
        }
    }
    auto riff = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    return out;
}

}  // namespace exif_core::strip
