/*
 * Checks how TVersionInfo turns a version block into text. Two 32-bit words give four 16-bit
 * parts, high half first, and the flag word, limited by the mask, lists the names of its set bits
 * in a fixed order, joined by commas, with only the first letter capitalised. It also checks that
 * the built program carries the project version, and a debug bit that matches the build type.
 */
#include <gtest/gtest.h>

#include "Version.h"
#include "ui/VersionInfo.h"

namespace orvane::ui {
namespace {

// The mask defaults to 0x3F, so every flag bit in the cases shows unless a case passes its own
// mask.
TVersionBlock Block(std::uint32_t high, std::uint32_t low, std::uint32_t flags,
                    std::uint32_t mask = 0x3F) {
    return {high, low, flags, mask};
}

TEST(VersionInfo, Texts) {
    const struct {
        std::optional<TVersionBlock> Block;
        const char* Version;
        const char* Flags;
    } cases[] = {
        {Block(0x00010002, 0, 0), "1.2.0.0 ", ""},
        {std::nullopt, "0.0.0.0 ", ""},
        {Block(0xFFFF0010, 0x00030004, 0x05), "65535.16.3.4 Debug, patched", "Debug, patched"},
        {Block(0, 0, 0x02), "0.0.0.0 Pre-release", "Pre-release"},
        {Block(0, 0, 0x3F), "0.0.0.0 Debug, pre-release, patched, private build, special build",
         "Debug, pre-release, patched, private build, special build"},
        {Block(0, 0, 0x10), "0.0.0.0 ", ""},  // 0x10 has no text
        {Block(0, 0, 0x28), "0.0.0.0 Private build, special build", "Private build, special build"},
        {Block(0, 0, 0x01, 0x00), "0.0.0.0 ", ""},  // masked out
    };
    for (const auto& c : cases) {
        const TVersionInfo v(c.Block);
        EXPECT_EQ(v.VersionText(), c.Version);
        EXPECT_EQ(v.FlagsText(), c.Flags);
    }
    // 0x00070008 and 0x0009000A split into 7, 8, 9 and 10, and the four strings joined read 78910.
    const TVersionInfo v(Block(0x00070008, 0x0009000A, 0));
    EXPECT_EQ(v.MajorVersion() + v.MinorVersion() + v.ReleaseNumber() + v.BuildNumber(), "78910");
}

TEST(VersionInfo, BuildCarriesTheProjectVersion) {
    // Only the text before the first space is compared, since flag words may follow it.
    const std::string text = VersionInfo().VersionText();
    EXPECT_EQ(text.substr(0, text.find(' ')), std::string(ORVANE_VERSION_TEXT));
#ifdef NDEBUG
    EXPECT_EQ(VersionInfo().Flags() & 0x01u, 0u);
#else
    EXPECT_EQ(VersionInfo().Flags() & 0x01u, 1u);
#endif
}

}  // namespace
}  // namespace orvane::ui
