// JSON from outside the program: nesting is refused while the text is read.
#include "exif_core/json.hpp"

#include <gtest/gtest.h>

#include "exif_core/metadata.hpp"
#include "exif_core/quick.hpp"
#include "image_fixtures.hpp"

namespace exif_core {
namespace {

TEST(JsonDepth, DeepDocumentsAreRefusedAndShallowOnesRead) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Each of the 50,000 items opens two levels and closes them again, so with the outer array the
    // text is never more than three levels deep despite its 100,000 and more opening brackets. A
    // depth count that failed to go down on a closing bracket would refuse it.
    std::string wide = "[";
    for (int i = 0; i < 50000; ++i)
        wide += "[[]],";
    wide += "[]]";
    const std::vector<Case> cases = {
        {"200,000 arrays", fixtures::nested_json(200000), false},
        {"200,000 objects", fixtures::nested_json(200000, "a"), false},
        {"deep part inside an ordinary reply",
         R"({"users":[{"localId":"u"},)" + fixtures::nested_json(100000, "a") + "]}", false},
        {"deep part after its sibling closed",
         "[[1]," + fixtures::nested_json(kMaxJsonDepth + 1) + "]", false},
        {"one level over the limit", fixtures::nested_json(kMaxJsonDepth + 1), false},
        {"exactly at the limit", fixtures::nested_json(kMaxJsonDepth), true},
        {"objects at the limit", fixtures::nested_json(kMaxJsonDepth, "a"), true},
        {"many siblings are no depth", wide, true},
        {"ordinary reply", R"({"idToken":"t","localId":"u","expiresIn":"3600"})", true},
    };
    for (const auto& c : cases) {
        auto limited = parse_json_limited(c.text);
        EXPECT_EQ(limited.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(limited.error(), "nesting too deep") << c.name;
        }
        // The lenient reader gives no error text; a refusal shows only as the discarded value, so
        // success is read from its absence.
        EXPECT_EQ(!parse_json_or_discarded(c.text).is_discarded(), c.ok) << c.name;
        // The page's messages go through the strict reader, which must refuse the same.
        EXPECT_EQ(parse_json_strict(c.text).ok(), c.ok) << c.name;
    }
    // What was read can be copied and compared as usual.
    auto kept = parse_json_limited(fixtures::nested_json(kMaxJsonDepth, "a"));
    ASSERT_TRUE(kept.ok());
    nlohmann::json copy = *kept;
    EXPECT_EQ(copy, *kept);
}

TEST(JsonDepth, StrictReaderStillNamesDuplicatesAndBadText) {
    auto dup = parse_json_strict(R"({"a":1,"a":2})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(), "duplicate field \"a\"");
    auto bad = parse_json_limited("[1,");
    ASSERT_FALSE(bad.ok());
    // Only this part is matched, so the rest of the message may change without failing the test.
    EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
}

TEST(JsonDepth, ExifToolOutputNestedTooDeepReadsAsNothing) {
    // The outer array and its record are well formed, yet one value past the depth limit loses the
    // whole list, SourceFile included. The shallow record below has the same outline and gives one
    // entry, so the empty result comes from the depth.
    EXPECT_TRUE(metadata::parse_json(
                    "[{\"SourceFile\":\"a.jpg\",\"X\":" + fixtures::nested_json(200000, "a") + "}]")
                    .empty());
    EXPECT_EQ(metadata::parse_json(R"([{"SourceFile":"a.jpg","Make":"Canon"}])").size(), 1u);
}

}  // namespace
}  // namespace exif_core
