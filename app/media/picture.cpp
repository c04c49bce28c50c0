/*
 * Decodes JPEG, PNG and WebP bytes into small pictures and encodes them again as JPEG or PNG. The
 * format is detected from the content; the chosen decoder checks the frame's size, then feeds rows
 * from top to bottom to a Reducer, which averages them into the fitted size. Orientation, when
 * asked for, is applied to the reduced picture. The libjpeg and libpng code reports errors by
 * longjmp, so the objects with destructors live in the callers' frames, and a result counts only
 * once its ok flag is set.
 */
#include "media/picture.hpp"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_read.hpp"
#include "exif_core/cursor.hpp"

namespace quarlo::thumbs {
namespace {

// Callers pass sides of at most 32 bits widened to 64, so the product cannot wrap.
bool too_large(std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels;
}

// libwebp keeps a working copy of up to four bytes a pixel beside the output frame.
constexpr std::uint64_t kWebpWorkBytesPerPixel = 4;

// Accumulates source rows, in order, into the target grid. Source column x lands in target column
// x * tw / sw (and likewise for rows), so every source pixel feeds exactly one target pixel and a
// target pixel is the mean of its block.
class Reducer {
  public:
    // Works out the column mapping and the block sizes once. For sw = 5 and a target width of 2,
    // columns 0 to 4 land in 0, 0, 0, 1, 1, so the counts are 3 and 2. The target should not
    // exceed the source, or some target pixels receive nothing.
    Reducer(std::uint32_t sw, std::uint32_t sh, std::uint32_t channels, Size to)
        : sw_(sw),
          sh_(sh),
          ch_(channels),
          to_(to),
          col_(sw),
          col_count_(to.width, 0),
          row_count_(to.height, 0),
          acc_(static_cast<std::size_t>(to.width) * to.height * channels, 0) {
        for (std::uint32_t x = 0; x < sw; ++x) {
            col_[x] = static_cast<std::uint32_t>(std::uint64_t{x} * to.width / sw);
            ++col_count_[col_[x]];
        }
        for (std::uint32_t y = 0; y < sh; ++y)
            ++row_count_[static_cast<std::size_t>(std::uint64_t{y} * to.height / sh)];
    }

    // Expects sw * channels samples and adds them to the sums of the target row that source row y_
    // falls in. Rows beyond the declared height are ignored.
    void row(const std::uint8_t* px) {
        if (y_ >= sh_) return;
        auto ty = static_cast<std::size_t>(std::uint64_t{y_} * to_.height / sh_);
        std::uint64_t* base = acc_.data() + ty * to_.width * ch_;
        for (std::uint32_t x = 0; x < sw_; ++x) {
            std::uint64_t* dst = base + static_cast<std::size_t>(col_[x]) * ch_;
            for (std::uint32_t c = 0; c < ch_; ++c)
                dst[c] += px[c];
            px += ch_;
        }
        ++y_;
    }

    // Tells a full picture from one whose decoder stopped early; finish would divide by the full
    // block sizes either way.
    bool complete() const { return y_ == sh_; }

    Picture finish() const {
        Picture out{to_.width, to_.height, ch_, {}};
        out.pixels.resize(acc_.size());
        std::size_t i = 0;
        for (std::uint32_t ty = 0; ty < to_.height; ++ty) {
            for (std::uint32_t tx = 0; tx < to_.width; ++tx) {
                // The number of source pixels in this block is its row count times its column
                // count. Adding n / 2 rounds to nearest: a sum of 1000 over 6 pixels gives 1003 /
                // 6 = 167. A block without sources becomes 0.
                std::uint64_t n = std::uint64_t{row_count_[ty]} * col_count_[tx];
                for (std::uint32_t c = 0; c < ch_; ++c, ++i)
                    out.pixels[i] = n ? static_cast<std::uint8_t>((acc_[i] + n / 2) / n) : 0;
            }
        }
        return out;
    }

  private:
    std::uint32_t sw_, sh_, ch_;
    Size to_;
    std::vector<std::uint32_t> col_;
    std::vector<std::uint32_t> col_count_;
    std::vector<std::uint32_t> row_count_;
    std::vector<std::uint64_t> acc_;
    std::uint32_t y_ = 0;
};

// Turning after the reduction moves far fewer pixels. The fit uses the same bound for both sides,
// so swapping them still keeps within it.
Picture finish_oriented(const Reducer& r, bool apply, std::optional<std::uint32_t> orientation) {
    Picture p = r.finish();
    if (apply && orientation) p = orient(p, *orientation);
    return p;
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg only knows a pointer to this part, and jpeg_fail casts
    // it back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp of the
// running decode or encode.
void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
// Replaces the default handler, which prints messages to stderr.
void jpeg_quiet(j_common_ptr) {}

// Everything with a destructor lives here, outside the frame that calls setjmp.
struct JpegDecode {
    std::span<const std::uint8_t> in;
    bool apply_orientation = false;
    std::uint32_t bound = kBound;
    std::optional<Reducer> reducer;
    std::vector<std::uint8_t> line;
    // Used only for CMYK sources, where each decoded line is converted before it reaches the
    // reducer.
    std::vector<std::uint8_t> rgb;
    std::optional<std::uint32_t> orientation;
    bool ok = false;
};

// Picks the strongest built-in reduction that leaves both sides at least as large as the target,
// so the Reducer never has to enlarge. For 4000 x 3000 and a target of 512 x 384, 8 gives 500 x
// 375, which is too small, and 4 gives 1000 x 750, so the answer is 4. Sizes round up, as
// libjpeg's own do.
std::uint32_t pick_denominator(std::uint32_t w, std::uint32_t h, Size target) {
    for (std::uint32_t d : {8u, 4u, 2u}) {
        std::uint32_t sw = (w + d - 1) / d, sh = (h + d - 1) / d;
        if (sw >= target.width && sh >= target.height) return d;
    }
    return 1;
}

void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n, bool inverted) {
    for (std::uint32_t i = 0; i < n; ++i, in += 4, out += 3) {
        for (int c = 0; c < 3; ++c) {
            // Both forms multiply the light left by the colour ink with that left by black.
            // Inverted samples already store that light: 200 and 128 give (25600 + 127) / 255 =
            // 100. Plain samples 55 and 127 are first subtracted from 255 and give the same 100.
            unsigned v = inverted ? unsigned{in[c]} * in[3] : (255u - in[c]) * (255u - in[3]);
            out[c] = static_cast<std::uint8_t>((v + 127) / 255);
        }
    }
}

void run_jpeg(JpegDecode& d) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.output_message = jpeg_quiet;
    // Returns 0 when set and nonzero after jpeg_fail. It comes before jpeg_create_decompress
    // because that call can already raise an error, which needs a valid place to jump to.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        d.ok = false;
        return;
    }
    jpeg_create_decompress(&cinfo);
    // Beyond this libjpeg asks for a backing store, which this build does not have, and fails:
    // a progressive JPEG would otherwise hold every coefficient of a huge frame.
    cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecodeMemory);
    // libjpeg reads straight from this memory, so the input must stay alive until the decoder is
    // destroyed.
    jpeg_mem_src(&cinfo, d.in.data(), static_cast<unsigned long>(d.in.size()));
    // Has to precede jpeg_read_header, which otherwise discards the APP1 segments. The limit is
    // high enough to keep a segment whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // Refused from the header alone, before the decoder sets up its working buffers; ok is still
    // false.
    if (too_large(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        // Other metadata such as XMP also uses APP1, so the signature decides. The first Exif
        // segment ends the search, even if it holds no usable orientation.
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            d.orientation = tiff_orientation({m->data, m->data_length});
            break;
        }
    }
    Size target = fit(cinfo.image_width, cinfo.image_height, d.bound);
    cinfo.scale_num = 1;
    cinfo.scale_denom = pick_denominator(cinfo.image_width, cinfo.image_height, target);
    // Plain chroma upsampling is cheaper, and the averaging that follows hides most of the
    // difference.
    cinfo.do_fancy_upsampling = FALSE;
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so that last step is done by hand
    // for each line.
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.jpeg_color_space == JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else
        cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::uint32_t channels = cmyk ? 3 : static_cast<std::uint32_t>(cinfo.output_components);
    // The output size is known only after jpeg_start_decompress and already includes the scaling,
    // so the Reducer covers just the rest of the way to the target.
    d.reducer.emplace(cinfo.output_width, cinfo.output_height, channels, target);
    d.line.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components);
    if (cmyk) d.rgb.resize(static_cast<std::size_t>(cinfo.output_width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {d.line.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        if (cmyk) {
            // The Adobe marker is taken as the sign that the ink values are stored inverted.
            cmyk_to_rgb(d.line.data(), d.rgb.data(), cinfo.output_width, cinfo.saw_Adobe_marker);
            d.reducer->row(d.rgb.data());
        } else {
            d.reducer->row(d.line.data());
        }
    }
    // A loop left early has delivered too few rows, so the partial picture is rejected.
    d.ok = d.reducer->complete();
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> in, bool apply,
                                   std::uint32_t bound) {
    JpegDecode d;
    d.in = in;
    d.apply_orientation = apply;
    d.bound = bound;
    run_jpeg(d);
    if (!d.ok) return std::nullopt;
    return finish_oriented(*d.reducer, apply, d.orientation);
}

// ---- PNG ----

struct PngDecode {
    std::span<const std::uint8_t> in;
    std::size_t pos = 0;
    std::uint32_t bound = kBound;
    std::optional<Reducer> reducer;
    std::vector<std::uint8_t> frame;
    std::optional<std::uint32_t> orientation;
    bool ok = false;
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
    // pos never passes the size, so the subtraction cannot wrap. png_error does not return, so the
    // copy below runs only when enough bytes are left.
    if (n > d->in.size() - d->pos) png_error(png, "truncated");
    std::memcpy(out, d->in.data() + d->pos, n);
    d->pos += n;
}
void png_quiet(png_structp, png_const_charp) {}
// libpng does not allow its error handler to return; this jumps to the setjmp of the function
// using the struct.
void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void run_png(PngDecode& d) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }
    // Set only once both structs exist, so the handler can free the pair whichever later call
    // fails.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        d.ok = false;
        return;
    }
    png_set_read_fn(png, &d, png_read_mem);
    // Set before the header is read, so that libpng itself rejects a side over the limit.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (too_large(w, h)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
#ifdef PNG_eXIf_SUPPORTED
    png_uint_32 exif_len = 0;
    png_bytep exif = nullptr;
    // png_read_info stops at the first image data, so only an eXIf chunk placed before it is seen
    // here.
    if (png_get_eXIf_1(png, info, &exif_len, &exif) && exif)
        d.orientation = tiff_orientation({exif, exif_len});
#endif
    // Expands palettes to RGB, low-depth grey to 8 bits and transparency entries to an alpha
    // channel. With 16-bit samples cut down next, each channel is one byte, the layout Reducer
    // expects.
    png_set_expand(png);
    png_set_strip_16(png);
    int passes = png_set_interlace_handling(png);
    // Must follow the transformations and precede the two queries below, which would otherwise
    // describe the untransformed rows.
    png_read_update_info(png, info);
    auto channels = static_cast<std::uint32_t>(png_get_channels(png, info));
    std::size_t rowbytes = png_get_rowbytes(png, info);
    // An interlaced picture is held whole until its last pass.
    if (channels < 1 || channels > 4 || rowbytes != std::size_t{w} * channels ||
        (passes > 1 && std::uint64_t{rowbytes} * h > kMaxDecodeMemory)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    d.reducer.emplace(w, h, channels, fit(w, h, d.bound));
    if (passes > 1) {
        d.frame.resize(rowbytes * h);
        // Each pass fills in further pixels of the same rows, so a row is final only after the
        // last pass. The buffer must therefore keep its content between passes, and the Reducer is
        // fed afterwards.
        for (int p = 0; p < passes; ++p)
            for (png_uint_32 y = 0; y < h; ++y)
                png_read_row(png, d.frame.data() + rowbytes * y, nullptr);
        for (png_uint_32 y = 0; y < h; ++y)
            d.reducer->row(d.frame.data() + rowbytes * y);
    } else {
        // Without interlacing each row arrives finished, so one row buffer serves the whole
        // picture.
        d.frame.resize(rowbytes);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, d.frame.data(), nullptr);
            d.reducer->row(d.frame.data());
        }
    }
    d.ok = d.reducer->complete();
    png_destroy_read_struct(&png, &info, nullptr);
}

std::optional<Picture> decode_png(std::span<const std::uint8_t> in, bool apply,
                                  std::uint32_t bound) {
    PngDecode d;
    d.in = in;
    d.bound = bound;
    run_png(d);
    if (!d.ok) return std::nullopt;
    return finish_oriented(*d.reducer, apply, d.orientation);
}

// ---- WebP ----

std::optional<std::uint32_t> webp_orientation(std::span<const std::uint8_t> in) {
    try {
        exif_core::ByteCursor c(in);
        c.set_endian(exif_core::Endian::Little);
        if (!c.take("RIFF")) return std::nullopt;
        // Skips the RIFF size field; the chunk walk is limited by the bytes at hand instead.
        c.skip(4);
        if (!c.take("WEBP")) return std::nullopt;
        while (c.has(8)) {
            auto fourcc = c.text(4);
            std::uint32_t len = c.u32();
            if (!c.has(len)) return std::nullopt;
            if (fourcc == "EXIF") return tiff_orientation(c.bytes(len));
            c.skip(len);
            // Chunks are padded to an even length and the length field leaves the padding out: a
            // 5-byte chunk takes up 6. The last chunk may lack its padding byte.
            if ((len & 1) && c.has(1)) c.skip(1);
        }
    } catch (const exif_core::ParseError&) {
    }
    return std::nullopt;
}

std::optional<Picture> decode_webp(std::span<const std::uint8_t> in, bool apply,
                                   std::uint32_t bound) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(in.data(), in.size(), &f) != VP8_STATUS_OK) return std::nullopt;
    // Animations are refused, since the simple decoding calls below handle only still pictures.
    if (f.has_animation || f.width <= 0 || f.height <= 0 ||
        too_large(static_cast<std::uint64_t>(f.width), static_cast<std::uint64_t>(f.height)))
        return std::nullopt;
    auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
    std::uint32_t channels = f.has_alpha ? 4 : 3;
    // Checked before the frame is allocated. A 4000 x 3000 picture counts 12,000,000 * (4 + 4) =
    // 96,000,000 bytes with alpha and 84,000,000 without.
    if (std::uint64_t{w} * h * (channels + kWebpWorkBytesPerPixel) > kMaxDecodeMemory)
        return std::nullopt;
    std::size_t stride = std::size_t{w} * channels;
    std::vector<std::uint8_t> frame(stride * h);
    auto* ok = f.has_alpha ? WebPDecodeRGBAInto(in.data(), in.size(), frame.data(), frame.size(),
                                                static_cast<int>(stride))
                           : WebPDecodeRGBInto(in.data(), in.size(), frame.data(), frame.size(),
                                               static_cast<int>(stride));
    if (!ok) return std::nullopt;
    Reducer r(w, h, channels, fit(w, h, bound));
    for (std::uint32_t y = 0; y < h; ++y)
        r.row(frame.data() + stride * y);
    // The file is searched for its orientation only after decoding has succeeded.
    return finish_oriented(r, apply, webp_orientation(in));
}

// ---- encoders ----

void run_jpeg_encode(const Picture& rgb, unsigned char** buf, unsigned long* len, bool* ok) {
    // The output buffer's pointer and length belong to the caller, which can therefore free the
    // buffer on either outcome, even after an error has jumped out of the compression.
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.output_message = jpeg_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        *ok = false;
        return;
    }
    jpeg_create_compress(&cinfo);
    // Given a null buffer, libjpeg allocates one with malloc and enlarges it as needed, which is
    // why encode_jpeg releases it with free.
    jpeg_mem_dest(&cinfo, buf, len);
    cinfo.image_width = rgb.width;
    cinfo.image_height = rgb.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation values within the 8-bit range that baseline JPEG allows.
    jpeg_set_quality(&cinfo, 82, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::size_t stride = std::size_t{rgb.width} * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The interface takes non-const rows although the compressor only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.pixels.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    *ok = true;
}

std::optional<Bytes> encode_jpeg(const Picture& p) {
    Picture rgb;
    const Picture* src = &p;
    if (p.channels != 3) {
        rgb = {p.width, p.height, 3,
               std::vector<std::uint8_t>(std::size_t{p.width} * p.height * 3)};
        std::size_t n = std::size_t{p.width} * p.height;
        // Grey is copied into all three channels, while RGBA loses its fourth. For one-channel
        // input, source sample 5 fills output samples 15, 16 and 17.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                rgb.pixels[i * 3 + c] = p.pixels[i * p.channels + (p.channels >= 3 ? c : 0)];
        src = &rgb;
    }
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    bool ok = false;
    run_jpeg_encode(*src, &buf, &len, &ok);
    std::optional<Bytes> out;
    // Copied out before the library's buffer is freed.
    if (ok && buf) out.emplace(buf, buf + len);
    std::free(buf);
    return out;
}

void png_write_mem(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Nothing needs flushing, but a null function would make libpng fall back to its own, which
// expects a FILE.
void png_flush_mem(png_structp) {}

void run_png_encode(const Picture& p, Bytes* out, bool* ok) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return;
    }
    // On an error the output may already hold part of a file; encode_png discards it because ok
    // stays false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *ok = false;
        return;
    }
    png_set_write_fn(png, out, png_write_mem, png_flush_mem);
    int type = p.channels == 1   ? PNG_COLOR_TYPE_GRAY
               : p.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
               : p.channels == 3 ? PNG_COLOR_TYPE_RGB
                                 : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, p.width, p.height, 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    std::size_t stride = std::size_t{p.width} * p.channels;
    for (std::uint32_t y = 0; y < p.height; ++y)
        png_write_row(png, p.pixels.data() + stride * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    *ok = true;
}

std::optional<Bytes> encode_png(const Picture& p) {
    Bytes out;
    bool ok = false;
    run_png_encode(p, &out, &ok);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

// Never enlarges. With a bound of 512, 4000 x 3000 has the ratio 0.128 and becomes 512 x 384. For
// 10000 x 5 the height would round to 0, so it is raised to 1.
Size fit(std::uint32_t width, std::uint32_t height, std::uint32_t bound) {
    if (width <= bound && height <= bound) return {width, height};
    double ratio = std::min(double(bound) / width, double(bound) / height);
    auto side = [&](std::uint32_t v) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * ratio)));
    };
    return {side(width), side(height)};
}

// Requires src.pixels to hold width * height * channels bytes; nothing here checks it. A target
// larger than the source leaves zeroed pixels.
Picture reduce(const Picture& src, Size to) {
    Reducer r(src.width, src.height, src.channels, to);
    std::size_t stride = std::size_t{src.width} * src.channels;
    for (std::uint32_t y = 0; y < src.height; ++y)
        r.row(src.pixels.data() + stride * y);
    return r.finish();
}

Picture orient(const Picture& src, std::uint32_t o) {
    // 1 means upright; it and values outside the defined range return the picture unchanged.
    if (o < 2 || o > 8) return src;
    const std::uint32_t w = src.width, h = src.height, ch = src.channels;
    // Values 5 to 8 exchange rows and columns, so width and height change places.
    bool swap = o >= 5;
    Picture out{swap ? h : w, swap ? w : h, ch, std::vector<std::uint8_t>(src.pixels.size())};
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // Walks the output and looks up the source of each pixel, so every output pixel is
            // written exactly once.
            std::uint32_t sx = 0, sy = 0;
            switch (o) {
                case 2:
                    sx = w - 1 - x, sy = y;
                    break;
                case 3:
                    sx = w - 1 - x, sy = h - 1 - y;
                    break;
                case 4:
                    sx = x, sy = h - 1 - y;
                    break;
                case 5:
                    sx = y, sy = x;
                    break;
                // A quarter turn clockwise. For a 3 x 2 source, output (0, 0) takes source (0, 1),
                // so the bottom-left corner moves to the top-left.
                case 6:
                    sx = y, sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y, sy = h - 1 - x;
                    break;
                // Only 8 is left here, a quarter turn counterclockwise: output (0, 0) takes the
                // source's top-right corner.
                default:
                    sx = w - 1 - y, sy = x;
                    break;
            }
            std::memcpy(&out.pixels[(std::size_t{y} * out.width + x) * ch],
                        &src.pixels[(std::size_t{sy} * w + sx) * ch], ch);
        }
    }
    return out;
}

// Takes a TIFF block with or without the Exif prefix, as the three containers hand it over
// differently. Reading past the end throws ParseError, which ends as no orientation.
std::optional<std::uint32_t> tiff_orientation(std::span<const std::uint8_t> tiff) {
    try {
        exif_core::ByteCursor c(tiff);
        c.take(std::string_view("Exif\0\0", 6));
        std::size_t base = c.pos();
        // Offsets inside the block count from the byte-order mark, so the new cursor starts there,
        // after any prefix.
        exif_core::ByteCursor t = c.sub(base, c.remaining());
        if (t.take("II"))
            t.set_endian(exif_core::Endian::Little);
        else if (t.take("MM"))
            t.set_endian(exif_core::Endian::Big);
        else
            return std::nullopt;
        if (t.u16() != 42) return std::nullopt;
        // The value read is the offset of the first directory, the only one searched.
        t.seek(t.u32());
        std::uint16_t n = t.u16();
        for (std::uint16_t i = 0; i < n; ++i) {
            std::size_t at = t.pos();
            std::uint16_t tag = t.u16(), type = t.u16();
            std::uint32_t count = t.u32();
            if (tag == 0x0112 && type == 3 && count >= 1) {
                // An entry has 12 bytes: tag 2, type 2, count 4 and value 4. One at offset 10 has
                // its value at 18 and its successor at 22. A 16-bit value sits in the first two
                // bytes of the value field in either byte order.
                std::uint32_t v = t.u16_at(at + 8);
                if (v >= 1 && v <= 8) return v;
                // A value out of range ends the search instead of trying later entries.
                return std::nullopt;
            }
            t.seek(at + 12);
        }
    } catch (const exif_core::ParseError&) {
    }
    return std::nullopt;
}

std::optional<Picture> decode_fitted(std::span<const std::uint8_t> bytes, bool apply_orientation,
                                     std::uint32_t bound) {
    auto f = exif_core::strip::detect(bytes);
    if (!f) return std::nullopt;
    switch (*f) {
        case Format::Jpeg:
            return decode_jpeg(bytes, apply_orientation, bound);
        case Format::Png:
            return decode_png(bytes, apply_orientation, bound);
        case Format::Webp:
            return decode_webp(bytes, apply_orientation, bound);
    }
    return std::nullopt;
}

std::optional<Bytes> encode(const Picture& picture) {
    // The encoders index the pixels by these dimensions without checks of their own, so a buffer
    // of another size must stop here.
    if (picture.width == 0 || picture.height == 0 || picture.channels < 1 || picture.channels > 4 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * picture.channels)
        return std::nullopt;
    // JPEG cannot store alpha, so pictures that have it become PNG.
    return picture.has_alpha() ? encode_png(picture) : encode_jpeg(picture);
}

// Leaves the stored orientation unapplied, and the new file does not carry it either; a caller
// that needs the picture upright must handle that itself.
std::optional<Bytes> scale_bytes(std::span<const std::uint8_t> bytes) {
    auto p = decode_fitted(bytes, false);
    if (!p) return std::nullopt;
    return encode(*p);
}

std::optional<Bytes> read_file(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = commands::read_regular_bytes(path, limit);
    if (!bytes) return std::nullopt;
    return std::move(bytes.value());
}

// Unlike scale_bytes, turns the picture upright. A failed read, decode or encode gives nothing,
// without saying which step it was.
std::optional<Bytes> native_thumbnail(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::nullopt;
    auto p = decode_fitted(*bytes, true);
    if (!p) return std::nullopt;
    return encode(*p);
}

}  // namespace quarlo::thumbs
