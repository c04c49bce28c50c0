/*
 * Runs the UTF-8 repair over a table of inputs in which the number of replacement characters shows
 * how the bad bytes were grouped: a cut-off sequence that was valid so far gives one, while bytes
 * that cannot start or continue a sequence give one each.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace quarlo::text {
namespace {

TEST(Text, lossy_utf8_replaces_each_ill_formed_subpart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3", r},      // truncated
        {"\xE6\x97", r},  // truncated three-byte form: one replacement
        {"\xE6\x97x", r + "x"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lossy_utf8(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarlo::text
