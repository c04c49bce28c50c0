#pragma once
// Our own reader of TIFF structures (the EXIF container): finds the EXIF block inside TIFF-based
// files, JPEG, PNG, WebP and ISO base media files (HEIF, HEIC, AVIF) and parses the primary
// directory, its Exif and GPS sub-directories and the thumbnail directory.
//
// One parser serves files and memory buffers: it reads through a `Source`, which for a file makes
// positioned reads through a small buffer, so a 60 MB raw file costs a few reads of the
// directories it needs and never a whole-file read. Input is untrusted: every offset and count
// goes through ByteCursor and checked arithmetic, and a directory reached twice is refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "exif_core/cursor.hpp"

namespace exif_core::tiff {

// Random-access bytes. A view stays valid only until the next call on the same source.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly n bytes at offset; throws ParseError when they are not all there.
    virtual std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t n) = 0;
};

class MemorySource final : public Source {
  public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t size() const override { return data_.size(); }
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t n) override;

  private:
    std::span<const std::uint8_t> data_;
};

// Reads an open file descriptor (not owned) with pread through a buffer of `buffer_size` bytes.
class FileSource final : public Source {
  public:
    static constexpr std::size_t buffer_size = 8192;
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t n) override;
    // Number of pread calls so far (tests check that big files are not read whole).
    std::size_t reads() const { return reads_; }

  private:
    int fd_;
    std::uint64_t size_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t buf_offset_ = 0;
    std::vector<std::uint8_t> big_;
    std::size_t reads_ = 0;
};

enum class Type : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
};

// Bytes per element of a type code; 0 for codes we do not know.
std::size_t type_size(std::uint16_t type);

struct Field {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // Where the value bytes start, counted from the TIFF header: the entry's own value field
    // when they fit in 4 bytes, else the offset it holds (checked only when the value is read).
    std::uint64_t value_offset = 0;
};

struct Ifd {
    std::vector<Field> fields;
    const Field* find(std::uint16_t tag) const;
};

enum class Dir { Primary, Exif, Gps, Thumbnail };

// The longest ASCII value read. The texts wanted here (dates, offsets, camera names) are a few
// dozen bytes, and no JPEG's EXIF segment holds more than 64 KiB at all; a count is only a claim
// of the file, and a sparse file can claim gigabytes that would all be read and held, on each of
// the reader threads at once.
inline constexpr std::uint32_t kMaxTextBytes = 64 * 1024;

// A parsed EXIF block: a window [base, base + length) of its source, holding a TIFF header.
// Values are read lazily through the source, so the source must outlive the block.
class Block {
  public:
    // Parses the header and directories; throws ParseError on a broken header or directory.
    static Block parse(Source& source, std::uint64_t base, std::uint64_t length);

    const Ifd& ifd(Dir d) const;
    const Field* find(Dir d, std::uint16_t tag) const { return ifd(d).find(tag); }
    std::uint64_t length() const { return length_; }
    Endian endian() const { return endian_; }

    // First element of a BYTE, SHORT or LONG field.
    std::optional<std::uint32_t> uint(const Field& f) const;
    // Value bytes of an ASCII field up to its first NUL; none for another type, count 0 or a
    // count over kMaxTextBytes.
    std::optional<std::string> ascii_bytes(const Field& f) const;
    // Up to `max` elements of a RATIONAL field as (numerator, denominator).
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> rationals(
        const Field& f, std::size_t max) const;
    // n bytes at an offset counted from the TIFF header, copied.
    std::vector<std::uint8_t> bytes(std::uint64_t offset, std::size_t n) const;

  private:
    ByteCursor cursor(std::uint64_t offset, std::size_t n) const;
    Ifd read_ifd(std::uint64_t offset, std::uint32_t* next) const;

    Source* source_ = nullptr;
    std::uint64_t base_ = 0;
    std::uint64_t length_ = 0;
    Endian endian_ = Endian::Big;
    Ifd ifds_[4];
};

// Where the EXIF block of a file lies inside its source: sniffs the first 4 KiB and follows the
// container. None when the format is not one we read or it holds no EXIF block.
struct Window {
    std::uint64_t base = 0;
    std::uint64_t length = 0;
};
std::optional<Window> locate_exif(Source& source);

// locate_exif, then Block::parse; every failure gives none.
std::optional<Block> read_exif(Source& source);

}  // namespace exif_core::tiff
