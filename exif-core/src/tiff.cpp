/*
 * Finds the EXIF block inside a picture and reads its TIFF directories. read_exif asks locate_exif
 * for a Window, the start and length of the TIFF data, and locate_exif picks a container walker by
 * the first bytes of the file. Block::parse then loads the directories within that window, while
 * field values are fetched later, on demand, by offsets counted from the TIFF header. Spans from
 * FileSource::view lie in buffers that a later view may overwrite, so one must be used up or
 * copied before the next call.
 */
#include "exif_core/tiff.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace exif_core::tiff {

namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
// A meta box of an ISO base media file is read whole; real ones are a few KiB even for tiled
// phone pictures, so anything bigger is not worth following.
constexpr std::uint64_t kMaxMetaBox = 4u << 20;

// Compares the size left after `at` instead of computing at + m.size(), so a short file gives
// false: looking for "WEBP" at 8 in a 5-byte head stops at the first test.
bool magic_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view m) {
    if (at > b.size() || b.size() - at < m.size()) return false;
    return std::memcmp(b.data() + at, m.data(), m.size()) == 0;
}

// Lengths taken from the picture are added through here, since a plain sum could wrap round to a
// small number and then pass a comparison with the file size.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return checked_add<std::uint64_t>(a, b);
}

bool tiff_magic(std::span<const std::uint8_t> head) {
    if (head.size() < 8) return false;
    ByteCursor c(head);
    if (magic_at(head, 0, "II"))
        c.set_endian(Endian::Little);
    else if (magic_at(head, 0, "MM"))
        c.set_endian(Endian::Big);
    else
        return false;
    // Read in the byte order just chosen: 42 is stored as 2A 00 after "II" and as 00 2A after
    // "MM".
    std::uint16_t m = c.u16_at(2);
    // 42 for TIFF and most raws; Olympus ORF and Panasonic RW2 use their own numbers.
    return m == 42 || m == 0x4F52 || m == 0x5352 || m == 0x55;
}

std::optional<Window> jpeg_exif(Source& src) {
    // locate_exif has already matched FF D8 FF, so the walk starts behind the two-byte start
    // marker.
    std::uint64_t pos = 2;
    const std::uint64_t size = src.size();
    while (size >= 4 && pos <= size - 4) {
        auto head = src.view(pos, 4);
        ByteCursor c(head);
        if (c.u8_at(0) != 0xFF) return std::nullopt;
        std::uint8_t marker = c.u8_at(1);
        if (marker == 0xFF) {  // fill byte
            pos += 1;
            continue;
        }
        // These markers stand alone, without a length field, so only their two bytes are stepped
        // over.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // EXIF comes before the scan
        std::uint16_t len = c.u16_at(2);
        // The length counts its own two bytes, so a value below 2 is impossible and would make the
        // subtraction further down wrap.
        enforce(len >= 2, "bad segment length");
        if (marker == 0xE1 && len >= 2 + 6 && size - pos >= 4u + 6u) {
            auto sig = src.view(pos + 4, 6);
            // The size is given explicitly because a string_view made from the bare literal would
            // end at its first NUL and match "Exif" alone.
            if (magic_at(sig, 0, std::string_view("Exif\0\0", 6))) {
                // With len 108 the TIFF data is 100 bytes long: 2 for the length field and 6 for
                // the signature come off. It starts at pos + 10, behind marker, length and
                // signature.
                std::uint64_t length = len - 2u - 6u;
                enforce(add(pos + 10, length) <= size, "segment past end");
                return Window{pos + 10, length};
            }
        }
        // The marker's two bytes are not part of len: a segment at 2 with len 16 is followed by
        // one at 20.
        pos = add(pos, 2u + len);
    }
    return std::nullopt;
}

std::optional<Window> png_exif(Source& src) {
    std::uint64_t pos = 8;
    const std::uint64_t size = src.size();
    // The smallest chunk takes 12 bytes: length, type and checksum, 4 each. Testing size first
    // keeps size - 12 from wrapping.
    while (size >= 12 && pos <= size - 12) {
        ByteCursor c(src.view(pos, 8));
        std::uint32_t len = c.u32be();
        auto type = c.text(4);
        std::uint64_t data = pos + 8;
        // Covers the checksum too, so the plain sum that moves pos on cannot overflow or leave the
        // file.
        enforce(add(data, add(len, 4)) <= size, "chunk past end");
        if (type == "eXIf") return Window{data, len};
        if (type == "IEND") return std::nullopt;
        pos = data + len + 4;
    }
    return std::nullopt;
}

std::optional<Window> webp_exif(Source& src) {
    ByteCursor h(src.view(0, 12));
    h.skip(4);
    // The RIFF size counts from byte 8. The smaller of that end and the file size is used, so
    // neither trailing data nor a truncated file is walked as chunks.
    std::uint64_t end = std::min<std::uint64_t>(add(8, h.u32le()), src.size());
    std::uint64_t pos = 12;
    while (end >= 8 && pos <= end - 8) {
        ByteCursor c(src.view(pos, 8));
        auto id = c.text(4);
        std::uint32_t len = c.u32le();
        std::uint64_t data = pos + 8;
        enforce(add(data, len) <= end, "chunk past end");
        if (id == "EXIF") {
            // Some writers keep the JPEG APP1 signature in front of the TIFF header.
            if (len >= 6 && magic_at(src.view(data, 6), 0, std::string_view("Exif\0\0", 6)))
                return Window{data + 6, len - 6u};
            return Window{data, len};
        }
        // Chunks are padded to an even length that len does not include: 5 bytes of data are
        // followed by one pad byte.
        pos = data + len + (len & 1u);
    }
    return std::nullopt;
}

// ISO base media (HEIF, HEIC, AVIF): the EXIF block is the item of type "Exif", found through
// the meta box's item information and item locations.
struct BoxHeader {
    std::uint64_t start = 0;
    std::uint64_t header = 0;  // bytes before the payload
    std::uint64_t size = 0;    // whole box
    std::string type;
};

// Reads a box header from a cursor positioned at a box; `limit` is where the parent ends.
BoxHeader box_at(ByteCursor& c, std::uint64_t file_start) {
    BoxHeader b;
    b.start = file_start;
    // The cursor moves on while the header is read, so the box's start is kept for measuring how
    // much of the parent is left.
    std::size_t at = c.pos();
    std::uint64_t size = c.u32be();
    b.type = std::string(c.text(4));
    b.header = 8;
    // Size 1 announces a 64-bit size behind the type, and size 0 a box that runs to the end of its
    // parent.
    if (size == 1) {
        size = c.u64();
        b.header = 16;
    } else if (size == 0) {
        size = c.size() - at;
    }
    // Callers subtract header from size and step on by size; a box smaller than its own header
    // would wrap the first and spoil the second.
    enforce(size >= b.header && size <= c.size() - at, "box past end");
    b.size = size;
    return b;
}

// The item location box states the width of its own fields. Width 0 means the field is absent and
// counts as 0, without moving the cursor.
std::uint64_t read_sized(ByteCursor& c, unsigned bytes) {
    switch (bytes) {
        case 0:
            return 0;
        case 4:
            return c.u32be();
        case 8:
            return c.u64();
        default:
            throw ParseError("bad iloc field size");
    }
}

std::optional<Window> bmff_exif(Source& src) {
    const std::uint64_t size = src.size();
    std::uint64_t pos = 0;
    std::optional<BoxHeader> meta;
    // Walks the top-level boxes by their headers alone, at most 16 bytes each, so large media data
    // is skipped without being read.
    while (size >= 8 && pos <= size - 8) {
        ByteCursor c(
            src.view(pos, static_cast<std::size_t>(std::min<std::uint64_t>(16, size - pos))));
        c.set_endian(Endian::Big);
        std::uint64_t box = c.u32be();
        std::string type(c.text(4));
        std::uint64_t header = 8;
        if (box == 1) {
            box = c.u64();
            header = 16;
        } else if (box == 0) {
            box = size - pos;
        }
        // The lower bound also makes the loop advance by at least 8 bytes each time, so it ends on
        // damaged files too.
        enforce(box >= header && box <= size - pos, "box past end");
        if (type == "meta") {
            meta = BoxHeader{pos, header, box, type};
            break;
        }
        pos += box;
    }
    if (!meta || meta->size > kMaxMetaBox) return std::nullopt;
    auto view = src.view(meta->start, static_cast<std::size_t>(meta->size));
    std::vector<std::uint8_t> bytes(view.begin(), view.end());
    ByteCursor m(bytes);
    m.set_endian(Endian::Big);
    m.seek(meta->header + 4);  // full box: version and flags

    // The item information and item location boxes may come in either order, so both are collected
    // first and matched after the loop.
    std::optional<std::uint32_t> exif_item;
    std::vector<std::uint8_t> iloc;
    std::uint64_t idat_offset = 0;
    bool have_idat = false;
    while (m.remaining() >= 8) {
        std::size_t at = m.pos();
        BoxHeader b = box_at(m, meta->start + at);
        ByteCursor body = m.sub(at + b.header, b.size - b.header);
        if (b.type == "iinf") {
            std::uint8_t version = body.u8();
            body.skip(3);
            std::uint32_t n = version == 0 ? body.u16() : body.u32();
            // The count comes from the file, so the bytes left limit the loop as well. The first
            // "Exif" item wins.
            for (std::uint32_t i = 0; i < n && !exif_item && body.remaining() >= 8; ++i) {
                std::size_t e_at = body.pos();
                BoxHeader e = box_at(body, 0);
                ByteCursor infe = body.sub(e_at + e.header, e.size - e.header);
                // Moves to the next entry before this one is examined, so that each `continue`
                // below leaves the cursor in the right place.
                body.seek(e_at + e.size);
                if (e.type != "infe") continue;
                std::uint8_t v = infe.u8();
                infe.skip(3);
                if (v < 2) continue;
                std::uint32_t id = v == 2 ? infe.u16() : infe.u32();
                infe.skip(2);  // protection index
                if (infe.text(4) == "Exif") exif_item = id;
            }
        } else if (b.type == "iloc") {
            auto s = m.bytes_at(at + b.header, b.size - b.header);
            iloc.assign(s.begin(), s.end());
        } else if (b.type == "idat") {
            idat_offset = meta->start + at + b.header;
            have_idat = true;
        }
        // Goes to the end of the box by its size, whatever part of it was read above.
        m.seek(at + b.size);
    }
    if (!exif_item || iloc.empty()) return std::nullopt;

    ByteCursor l(iloc);
    l.set_endian(Endian::Big);
    std::uint8_t version = l.u8();
    l.skip(3);
    std::uint8_t sizes = l.u8();
    // Each byte packs two widths: 0x48 means 4-byte offsets and 8-byte lengths. The index width
    // exists only from version 1 on.
    unsigned offset_size = sizes >> 4, length_size = sizes & 15u;
    std::uint8_t sizes2 = l.u8();
    unsigned base_size = sizes2 >> 4, index_size = version >= 1 ? (sizes2 & 15u) : 0;
    std::uint32_t count = version < 2 ? l.u16() : l.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t id = version < 2 ? l.u16() : l.u32();
        unsigned method = 0;
        if (version >= 1) method = l.u16() & 15u;
        l.skip(2);  // data reference index
        std::uint64_t base = read_sized(l, base_size);
        std::uint16_t extents = l.u16();
        std::uint64_t off = 0, len = 0;
        // Entries have no size of their own, so every field is read even for items that are not
        // wanted; otherwise the next id would be read from the wrong place.
        for (std::uint16_t k = 0; k < extents; ++k) {
            read_sized(l, index_size);
            std::uint64_t o = read_sized(l, offset_size);
            std::uint64_t n = read_sized(l, length_size);
            if (k == 0) off = o, len = n;
        }
        if (id != *exif_item) continue;
        // Several extents would need the pieces glued together; no writer we know does that.
        if (extents != 1 || method > 1 || (method == 1 && !have_idat)) return std::nullopt;
        // Method 1 counts from the payload of the idat box, method 0 from the start of the file.
        // With that payload at 300, base 0 and offset 20, the item starts at 320.
        std::uint64_t start = add(method == 1 ? idat_offset : 0, add(base, off));
        enforce(start <= size, "item past end");
        // Length 0 stands for everything up to the end of the file.
        if (len == 0) len = size - start;
        enforce(add(start, len) <= size && len >= 4, "item past end");
        // The item starts with the distance from its payload to the TIFF header.
        std::uint32_t skip = ByteCursor(src.view(start, 4)).u32be();
        // Keeps the window's length from wrapping. An item at 320 with length 1000 and skip 6
        // gives a window at 330 with length 990.
        enforce(skip <= len - 4, "bad EXIF item");
        return Window{start + 4 + skip, len - 4 - skip};
    }
    return std::nullopt;
}

}  // namespace

std::span<const std::uint8_t> MemorySource::view(std::uint64_t offset, std::size_t n) {
    enforce(offset <= data_.size() && n <= data_.size() - offset, "read past end");
    return data_.subspan(static_cast<std::size_t>(offset), n);
}

namespace {
// Reads exactly n bytes or fails. pread may return fewer than asked, so it is repeated for the
// rest, and also after an interrupting signal; end of file before n bytes is a failure.
bool pread_full(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}
}  // namespace

std::span<const std::uint8_t> FileSource::view(std::uint64_t offset, std::size_t n) {
    enforce(offset <= size_ && n <= size_ - offset, "read past end");
    if (n <= buffer_size) {
        // Served from the buffer only if the whole range is there. With 100 bytes held from offset
        // 50, 20 bytes at 60 are a hit, while 20 bytes at 140 end at 160 and cause a new read.
        if (!buf_.empty() && offset >= buf_offset_ && offset - buf_offset_ <= buf_.size() &&
            n <= buf_.size() - (offset - buf_offset_))
            return std::span<const std::uint8_t>(buf_).subspan(
                static_cast<std::size_t>(offset - buf_offset_), n);
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, size_ - offset));
        buf_.resize(want);
        ++reads_;
        if (!pread_full(fd_, buf_.data(), want, offset)) {
            // The buffer may be partly overwritten while buf_offset_ still names the old place;
            // emptying it stops a later call from taking that mixture as a hit.
            buf_.clear();
            throw ParseError("read failed");
        }
        buf_offset_ = offset;
        return std::span<const std::uint8_t>(buf_).first(n);
    }
    // Large reads have a buffer of their own, so the small one keeps its contents for the next
    // headers.
    big_.resize(n);
    ++reads_;
    enforce(pread_full(fd_, big_.data(), n, offset), "read failed");
    return big_;
}

std::size_t type_size(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;  // 13: IFD pointer
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            // Unknown types get size 0. read_ifd then treats the value as inline, and the typed
            // readers refuse the field by its type.
            return 0;
    }
}

// With duplicate tags the first one wins. The pointer leads into this Ifd's own vector and is
// valid only while that stays unchanged.
const Field* Ifd::find(std::uint16_t tag) const {
    for (const auto& f : fields)
        if (f.tag == tag) return &f;
    return nullptr;
}

ByteCursor Block::cursor(std::uint64_t offset, std::size_t n) const {
    // Checked against the block, not the file, so an offset in the EXIF data cannot reach the
    // picture data around it.
    enforce(offset <= length_ && n <= length_ - offset, "offset past end of EXIF block");
    ByteCursor c(source_->view(base_ + offset, n));
    c.set_endian(endian_);
    return c;
}

Ifd Block::read_ifd(std::uint64_t offset, std::uint32_t* next) const {
    Ifd ifd;
    std::uint16_t n = cursor(offset, 2).u16();
    std::uint64_t entries = offset + 2;
    ByteCursor c = cursor(entries, std::size_t{12} * n);
    ifd.fields.reserve(n);
    for (std::uint16_t i = 0; i < n; ++i) {
        Field f;
        f.tag = c.u16();
        f.type = c.u16();
        f.count = c.u32();
        std::uint64_t bytes = checked_mul<std::uint64_t>(type_size(f.type), f.count);
        std::uint64_t field_at = entries + 12u * i + 8u;
        // Values of up to 4 bytes sit in the entry itself: with entries at 10, the value of entry
        // 2 is at 10 + 24 + 8 = 42. Longer ones are at the stored offset, which is not checked
        // here, so a bad one costs only its own field when that is read.
        f.value_offset = bytes <= 4 ? field_at : c.u32_at(c.pos());
        c.skip(4);
        ifd.fields.push_back(f);
    }
    if (next) {
        std::uint64_t at = entries + 12u * n;
        // A missing next-directory link at the very end of the block means there is none.
        *next = (at <= length_ && length_ - at >= 4) ? cursor(at, 4).u32() : 0;
    }
    return ifd;
}

Block Block::parse(Source& source, std::uint64_t base, std::uint64_t length) {
    Block b;
    b.source_ = &source;
    b.base_ = base;
    b.length_ = length;
    enforce(add(base, length) <= source.size(), "EXIF block past end");
    auto head = b.cursor(0, 8);
    // Needed although a container matched: the walkers check only the container's own signature,
    // not the TIFF header behind it.
    enforce(tiff_magic(head.data()), "not a TIFF header");
    b.endian_ = head.u8_at(0) == 'I' ? Endian::Little : Endian::Big;
    head.set_endian(b.endian_);
    std::uint32_t ifd0 = head.u32_at(4);
    std::uint32_t next = 0;
    b.ifds_[0] = b.read_ifd(ifd0, &next);

    // Room for the main, Exif, GPS and thumbnail directories. fresh does not check the bound, so
    // following a further directory needs a larger array.
    std::uint64_t visited[4] = {ifd0, 0, 0, 0};
    std::size_t seen = 1;
    auto fresh = [&](std::uint64_t off) {
        for (std::size_t i = 0; i < seen; ++i)
            if (visited[i] == off) return false;
        visited[seen++] = off;
        return true;
    };
    auto sub = [&](std::uint16_t tag, Dir d) {
        const Field* p = b.ifds_[0].find(tag);
        if (!p) return;
        auto off = b.uint(*p);
        // uint does not accept type 13, the directory pointer type, so its 4 bytes are read here.
        if (!off && p->type == 13) off = b.cursor(p->value_offset, 4).u32();
        enforce(off.has_value(), "bad directory pointer");
        enforce(fresh(*off), "directory loop");
        b.ifds_[static_cast<int>(d)] = b.read_ifd(*off, nullptr);
    };
    sub(kExifPointer, Dir::Exif);
    sub(kGpsPointer, Dir::Gps);
    // A broken thumbnail directory costs the thumbnail, not the picture's own fields.
    if (next != 0 && fresh(next)) {
        try {
            b.ifds_[3] = b.read_ifd(next, nullptr);
        } catch (const ParseError&) {
            b.ifds_[3] = Ifd{};
        }
    }
    return b;
}

const Ifd& Block::ifd(Dir d) const {
    return ifds_[static_cast<int>(d)];
}

// Reads only the first value of the field. An empty field, another type or an offset outside the
// block gives no value instead of an exception.
std::optional<std::uint32_t> Block::uint(const Field& f) const {
    if (f.count == 0) return std::nullopt;
    try {
        switch (f.type) {
            case 1:
                return cursor(f.value_offset, 1).u8();
            case 3:
                return cursor(f.value_offset, 2).u16();
            case 4:
                return cursor(f.value_offset, 4).u32();
            default:
                return std::nullopt;
        }
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

std::optional<std::string> Block::ascii_bytes(const Field& f) const {
    if (f.type != 2 || f.count == 0 || f.count > kMaxTextBytes) return std::nullopt;
    try {
        auto c = cursor(f.value_offset, f.count);
        auto s = c.text(f.count);
        // The text ends at the first NUL: "Beach" stored with count 6 gives 5 characters. Without
        // a NUL, find returns npos and substr takes the whole field.
        auto nul = s.find('\0');
        return std::string(s.substr(0, nul));
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> Block::rationals(
    const Field& f, std::size_t max) const {
    if (f.type != 5 || f.count == 0) return std::nullopt;
    try {
        // Capped before the size is computed, so a huge count in the file cannot ask for more than
        // max pairs.
        std::size_t n = std::min<std::size_t>(f.count, max);
        auto c = cursor(f.value_offset, 8 * n);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Read in a statement of its own, because the order in which function arguments are
            // evaluated is unspecified and the two halves could be swapped.
            std::uint32_t num = c.u32();
            out.emplace_back(num, c.u32());
        }
        return out;
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

// Returns a copy, which outlives the source's buffer. Unlike the typed readers, it lets the error
// for a range outside the block reach the caller.
std::vector<std::uint8_t> Block::bytes(std::uint64_t offset, std::size_t n) const {
    auto s = cursor(offset, n).data();
    return {s.begin(), s.end()};
}

std::optional<Window> locate_exif(Source& source) {
    const std::uint64_t size = source.size();
    auto head = source.view(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)));
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return jpeg_exif(source);
    if (magic_at(head, 0, "\x89PNG\r\n\x1a\n")) return png_exif(source);
    if (magic_at(head, 0, "RIFF") && magic_at(head, 8, "WEBP")) return webp_exif(source);
    if (tiff_magic(head)) return Window{0, size};
    if (magic_at(head, 4, "ftyp")) return bmff_exif(source);
    return std::nullopt;
}

std::optional<Block> read_exif(Source& source) {
    try {
        auto w = locate_exif(source);
        if (!w) return std::nullopt;
        return Block::parse(source, w->base, w->length);
    } catch (const ParseError&) {
        // Damaged EXIF looks the same to the caller as a picture without any. Exceptions of other
        // types pass through.
        return std::nullopt;
    }
}

}  // namespace exif_core::tiff
