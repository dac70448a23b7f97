/*
 * Tests DecodeUtf8At, which reads one code point at a byte offset and gives its value and byte
 * length, or nothing for input that is not well-formed. It also tests ReordersText, which flags
 * the bidirectional controls and the line and paragraph separators. Rejected cases include
 * overlong forms, surrogates, values above U+10FFFF, short or broken sequences, a lone
 * continuation byte and an offset past the end.
 */
#include <gtest/gtest.h>

#include "util/Utf8.h"

namespace orvane::util {
namespace {

TEST(Utf8, OnlyWellFormedSequencesAreCodePoints) {
    struct TCase {
        std::string_view Text;
        std::size_t At;
        std::optional<char32_t> Value;
        std::size_t Bytes;
    } cases[] = {
        {"a", 0, U'a', 1},
        {"x\xc3\xa9", 1, U'\u00e9', 2},
        {"\xe2\x80\xae", 0, U'\u202e', 3},
        {"\xf0\x9f\x8e\x99", 0, U'\U0001f399', 4},
        {"\xf4\x8f\xbf\xbf", 0, U'\U0010ffff', 4},
        {"\xc0\x80", 0, std::nullopt, 0},          // overlong
        {"\xe0\x9f\xbf", 0, std::nullopt, 0},      // overlong
        {"\xed\xa0\x80", 0, std::nullopt, 0},      // surrogate
        {"\xf4\x90\x80\x80", 0, std::nullopt, 0},  // above U+10FFFF
        {"\xe2\x80", 0, std::nullopt, 0},          // cut short
        {"\xe2\x80x", 0, std::nullopt, 0},
        {"\x80", 0, std::nullopt, 0},  // a continuation byte alone
        {"ab", 2, std::nullopt, 0},    // past the end
    };
    // Presence is asserted first, so value and length are read only from a decoded result.
    for (const TCase& c : cases) {
        const auto got = DecodeUtf8At(c.Text, c.At);
        ASSERT_EQ(got.has_value(), c.Value.has_value()) << c.Text;
        if (got) {
            EXPECT_EQ(got->Value, *c.Value) << c.Text;
            EXPECT_EQ(got->Bytes, c.Bytes) << c.Text;
        }
    }
}

TEST(Utf8, CharactersThatReorderTextOrBreakTheLine) {
    // Each listed code point must be flagged. The second list holds values one either side of the
    // flagged ones, plus Hebrew and Arabic letters, a line feed and A, none flagged.
    for (const char32_t c : {0x061C, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C, 0x202D,
                             0x202E, 0x2066, 0x2067, 0x2068, 0x2069})
        EXPECT_TRUE(ReordersText(c)) << std::hex << static_cast<unsigned>(c);
    // Their neighbours and right-to-left letters themselves are text.
    for (const char32_t c :
         {0x061B, 0x061D, 0x200D, 0x2027, 0x202F, 0x2065, 0x206A, 0x05D0, 0x0627, 0x0A, 0x41})
        EXPECT_FALSE(ReordersText(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace orvane::util
