#pragma once
// Every parser of untrusted bytes (TIFF blocks, JPEG/PNG/WebP segments, track files) reads through
// ByteCursor: each read is bounds-checked and a read past the end throws ParseError, so a truncated
// or hostile file ends the parse instead of reading outside the buffer. Parsers catch ParseError at
// their entry point and report the file as unreadable.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace exif_core {

class ParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Turns a broken invariant of the input into a ParseError.
inline void enforce(bool condition, const char* what) {
    if (!condition) throw ParseError(what);
}

// a + b, or a ParseError when the sum does not fit: offsets and lengths in files are untrusted.
template <class T>
T checked_add(T a, T b) {
    static_assert(std::numeric_limits<T>::is_integer && !std::numeric_limits<T>::is_signed);
    enforce(a <= std::numeric_limits<T>::max() - b, "offset overflow");
    return a + b;
}

template <class T>
T checked_mul(T a, T b) {
    static_assert(std::numeric_limits<T>::is_integer && !std::numeric_limits<T>::is_signed);
    enforce(b == 0 || a <= std::numeric_limits<T>::max() / b, "size overflow");
    return a * b;
}

enum class Endian { Little, Big };

class ByteCursor {
  public:
    ByteCursor() = default;
    explicit ByteCursor(std::span<const std::uint8_t> data) : data_(data) {}
    ByteCursor(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data), size) {}

    std::size_t size() const { return data_.size(); }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ >= data_.size(); }
    std::span<const std::uint8_t> data() const { return data_; }

    Endian endian() const { return endian_; }
    void set_endian(Endian e) { endian_ = e; }

    void seek(std::size_t offset) {
        enforce(offset <= data_.size(), "seek past end");
        pos_ = offset;
    }
    void skip(std::size_t n) {
        enforce(n <= remaining(), "skip past end");
        pos_ += n;
    }
    bool has(std::size_t n) const { return n <= remaining(); }
    bool has_at(std::size_t offset, std::size_t n) const {
        return offset <= data_.size() && n <= data_.size() - offset;
    }

    std::uint8_t u8() {
        enforce(has(1), "read past end");
        return data_[pos_++];
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read_uint(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read_uint(4)); }
    std::uint64_t u64() { return read_uint(8); }
    std::uint16_t u16be() { return static_cast<std::uint16_t>(read_uint(2, Endian::Big)); }
    std::uint32_t u32be() { return static_cast<std::uint32_t>(read_uint(4, Endian::Big)); }
    std::uint16_t u16le() { return static_cast<std::uint16_t>(read_uint(2, Endian::Little)); }
    std::uint32_t u32le() { return static_cast<std::uint32_t>(read_uint(4, Endian::Little)); }

    // Reads at an absolute offset without moving the cursor.
    std::uint8_t u8_at(std::size_t offset) const {
        enforce(has_at(offset, 1), "read past end");
        return data_[offset];
    }
    std::uint16_t u16_at(std::size_t offset) const {
        return static_cast<std::uint16_t>(uint_at(offset, 2, endian_));
    }
    std::uint32_t u32_at(std::size_t offset) const {
        return static_cast<std::uint32_t>(uint_at(offset, 4, endian_));
    }

    std::span<const std::uint8_t> bytes(std::size_t n) {
        enforce(has(n), "read past end");
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::span<const std::uint8_t> bytes_at(std::size_t offset, std::size_t n) const {
        enforce(has_at(offset, n), "read past end");
        return data_.subspan(offset, n);
    }
    std::string_view text(std::size_t n) {
        auto b = bytes(n);
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    // True (and consumes them) when the next bytes equal `magic`.
    bool take(std::string_view magic) {
        if (!has(magic.size())) return false;
        if (std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), magic.size()) !=
            magic)
            return false;
        pos_ += magic.size();
        return true;
    }

    // A cursor over [offset, offset + n) of this one, with the same byte order.
    ByteCursor sub(std::size_t offset, std::size_t n) const {
        ByteCursor c(bytes_at(offset, n));
        c.endian_ = endian_;
        return c;
    }

  private:
    std::uint64_t read_uint(std::size_t n) { return read_uint(n, endian_); }
    std::uint64_t read_uint(std::size_t n, Endian e) {
        std::uint64_t v = uint_at(pos_, n, e);
        pos_ += n;
        return v;
    }
    std::uint64_t uint_at(std::size_t offset, std::size_t n, Endian e) const {
        enforce(has_at(offset, n), "read past end");
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t k = e == Endian::Big ? i : n - 1 - i;
            v = (v << 8) | data_[offset + k];
        }
        return v;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    Endian endian_ = Endian::Big;
};

}  // namespace exif_core
