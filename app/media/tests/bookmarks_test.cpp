/*
 * Checks the strict base64 codec and the bookmark calls built on it. A fake platform made of two
 * functions stands in for the system, so that create() and resolve() can run their whole path,
 * while the last test uses the real platform. Both calls answer one optional per input, in input
 * order, so one failure leaves its own slot empty and does not shift the others.
 */
#include "media/bookmarks.hpp"

#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace quarlo::bookmarks {
namespace {

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(Bookmarks, base64_round_trips_and_decodes_only_canonical_text) {
    for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
        EXPECT_EQ(base64::decode(base64::encode(bytes(s))), bytes(s)) << s;
    EXPECT_EQ(base64::encode(bytes("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64::encode(bytes("fo")), "Zm8=");
    // Covers missing padding, characters outside the alphabet, text after the padding and leftover
    // bits that are not zero. "Zh==" is refused although "Zg==" is "f": h is 33, whose low four
    // bits do not fit in the one byte.
    const char* invalid[] = {"Zm8",  "Zm8=a", "Zm9v YmFy", "Zm-v", "Zm_v",   "Zg==Zg==",
                             "Z===", "Zm9=",  "Zh==",      "====", "Zm8=\n", "Zm==Zm8="};
    for (const char* t : invalid)
        EXPECT_EQ(base64::decode(t), std::nullopt) << t;
    EXPECT_EQ(base64::decode("Zg=="), bytes("f"));
}

TEST(Bookmarks, create_answers_null_outside_the_sandbox_and_per_path_inside) {
    Platform fake{[](const std::string& p) -> std::optional<Bytes> {
                      if (p == "/missing") return std::nullopt;
                      return bytes("bm:" + p);
                  },
                  [](const Bytes& d) -> std::optional<std::string> {
                      std::string s(d.begin(), d.end());
                      if (s.rfind("bm:", 0) != 0) return std::nullopt;
                      return s.substr(3);
                  }};
    auto outside = create({"/a", "/b", "/c"}, false, fake);
    EXPECT_EQ(outside, (std::vector<std::optional<std::string>>(3)));
    auto inside = create({"/a", "/missing", "/c"}, true, fake);
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_TRUE(inside[0]);
    EXPECT_FALSE(inside[1]);
    EXPECT_TRUE(inside[2]);
    EXPECT_TRUE(create({}, true, fake).empty());

    // The second and third entries are not valid base64. The fourth decodes, but the fake refuses
    // it because it lacks the "bm:" prefix.
    auto back = resolve(
        {*inside[0], "not base64!", "Zm8", base64::encode(bytes("random")), *inside[2]}, fake);
    EXPECT_EQ(back, (std::vector<std::optional<std::string>>{"/a", std::nullopt, std::nullopt,
                                                             std::nullopt, "/c"}));
    EXPECT_TRUE(resolve({}, fake).empty());
}

TEST(Bookmarks, this_platform_resolves_nothing) {
    auto p = system_platform();
    EXPECT_EQ(create({"/tmp"}, true, p), (std::vector<std::optional<std::string>>(1)));
    EXPECT_EQ(resolve({base64::encode(bytes("anything"))}, p),
              (std::vector<std::optional<std::string>>(1)));
}

}  // namespace
}  // namespace quarlo::bookmarks
