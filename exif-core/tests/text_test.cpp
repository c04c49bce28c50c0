/*
 * Runs the text helpers over tables of inputs and expected results: UTF-8 repair and validation,
 * trimming, lower-casing and error messages. Trimming and lower-casing have one column for the
 * ASCII variant and one for the Unicode variant, so each row shows where the two part.
 */
#include "exif_core/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace exif_core::text {
namespace {

TEST(Text, utf8_lossy_replaces_each_maximal_ill_formed_subpart) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // The count of replacements depends on how far a sequence could still have become valid: E2 82
    // is a good start and gives one, but 80 may not follow E0, so E0 80 AF gives three. Literals
    // such as "a\xFF" "b" are split because a hex escape would swallow the b as another digit.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // the last code point
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3", r},      // truncated two-byte form
        {"\xE2\x82", r},  // truncated euro sign: one replacement, not two
        {"end\xE2\x82", "end" + r},
        {"\xE6\x97x", r + "x"},
        {"\xF0\x9F\x98", r},  // truncated four-byte form
        {"\xF0\x9F\x98x", r + "x"},
        {"\x80", r},  // a lone continuation byte
        {"\x80\x80", r + r},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF5\x80", r + r},
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"caf\xE9.jpg", "caf" + r + ".jpg"},  // Latin-1
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.want) << c.in;
        // Repair changes a text exactly when it is ill-formed, so the same two columns also give
        // the expected verdict.
        EXPECT_EQ(valid_utf8(c.in), c.in == c.want) << c.in;
    }
}

TEST(Text, trims_ascii_blanks_or_unicode_white_space) {
    // ASCII trimming stops at the first byte that is not an ASCII blank: in the row starting with
    // E2 80 AF the space behind it stays, and only the final newline goes.
    struct Case {
        std::string in, ascii, unicode;
    } cases[] = {
        {"", "", ""},
        {" \t\n\v\f\r", "", ""},
        {"  a b  ", "a b", "a b"},
        {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80", "x"},  // NBSP, ideographic space
        {"\xE2\x80\xAF \xC2\x85y\xE2\x80\x89\n", "\xE2\x80\xAF \xC2\x85y\xE2\x80\x89", "y"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},  // not a space though it starts E2
        {"\xC2", "\xC2", "\xC2"},
        {" \t\u00a0Paris\u3000\n", "\u00a0Paris\u3000", "Paris"},
        {"\u2003 a b \u2029", "\u2003 a b \u2029", "a b"},
        {"\u200bx", "\u200bx", "\u200bx"},  // a zero-width space is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_ascii(c.in), c.ascii) << c.in;
        EXPECT_EQ(trim_unicode(c.in), c.unicode) << c.in;
    }
}

TEST(Text, lower_casing_needs_no_locale) {
    // The ASCII variant leaves bytes from 0x80 up alone, so É stays C3 89 where the Unicode one
    // gives C3 A9. Neither repairs its input: a stray FF passes through.
    struct Case {
        std::string in, ascii, unicode;
    } cases[] = {
        {"IMG_0001.JPG", "img_0001.jpg", "img_0001.jpg"},
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
        {"\xCE\xA3\xD0\x96", "\xCE\xA3\xD0\x96", "\xCF\x83\xD0\xB6"},     // ΣЖ
        {"A\xFF"
         "B",
         "a\xFF"
         "b",
         "a\xFF"
         "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lower(c.in), c.ascii) << c.in;
        EXPECT_EQ(unicode_lower(c.in), c.unicode) << c.in;
    }
}

TEST(Text, errno_text_names_the_message_and_the_number) {
    // The numbers are spelled out, not taken from the macros, so they hold where ENOENT is 2 and
    // EISDIR is 21, as on Linux.
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(errno_text(EISDIR), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace exif_core::text
