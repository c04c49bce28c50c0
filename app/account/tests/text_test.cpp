/*
 * Checks percent-coding in both directions and the PKCE helpers against fixed input and output
 * pairs. Random texts have no fixed value, so they are checked by length, alphabet and difference
 * from one another.
 */
#include "account/text.hpp"
#include "account/pkce.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quarlo::account {
namespace {

TEST(PercentCoding, EncodeKeepsUnreservedAndEscapesTheRestByByte) {
    EXPECT_EQ(enc("openid email profile"), "openid%20email%20profile");
    EXPECT_EQ(enc("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(enc("http://127.0.0.1:5"), "http%3A%2F%2F127.0.0.1%3A5");
    EXPECT_EQ(enc("\xC3\xA9"), "%C3%A9");  // é: two bytes, two escapes
    EXPECT_EQ(enc("a+b&c=d"), "a%2Bb%26c%3Dd");
}

// Bytes are decoded first and read as UTF-8 afterwards, which is why three escapes can form one
// character and a lone %FF turns into U+FFFD. A "%" without two hex digits after it is kept as
// text.
TEST(PercentCoding, DecodeHandlesPlusEscapesAndBrokenEscapes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a+b", "a b"},
        {"a%2Fb", "a/b"},
        {"%2f", "/"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%E2%9C%93", "\xE2\x9C\x93"},       // ✓
        {"%FF", "\xEF\xBF\xBD"},             // not UTF-8 on its own
        {"%\xE2\x9C\x93", "%\xE2\x9C\x93"},  // "%" before a three-byte character stays
        {"x\xC3", "x\xEF\xBF\xBD"},          // truncated sequence
        {"%E2%82", "\xEF\xBF\xBD"},          // a truncated euro sign is one character
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dec(c.in), c.out) << c.in;
}

TEST(Pkce, ChallengeIsBase64urlOfSha256OfTheVerifier) {
    // The published S256 example pair.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64urlHasNoPaddingAndUsesTheUrlAlphabet) {
    const std::uint8_t bytes[] = {0xFB, 0xFF, 0xBF, 0x01};
    // 0xFB is 11111011: the first six bits are 62, "-", and the remaining 11 padded to 110000 are
    // 48, "w".
    EXPECT_EQ(base64url(std::span(bytes, 1)), "-w");
    EXPECT_EQ(base64url(std::span(bytes, 2)), "-_8");
    EXPECT_EQ(base64url(std::span(bytes, 3)), "-_-_");
    EXPECT_EQ(base64url(std::span(bytes, 4)), "-_-_AQ");
}

TEST(Pkce, RandomTextsHaveTheirLengthsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto verifier = random_url_safe(32);
        ASSERT_TRUE(verifier.ok());
        // Six bits go into each character and no padding is added: 32 bytes are 256 bits, so 43
        // characters. In the same way 16 bytes give 22 and 600 give 800.
        EXPECT_EQ(verifier->size(), 43u);
        EXPECT_EQ(verifier->find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(*verifier);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(random_url_safe(16)->size(), 22u);
    EXPECT_EQ(random_url_safe(600)->size(), 800u);  // more than one request to the source
}

}  // namespace
}  // namespace quarlo::account
