/*
 * Packs the compiled-in project version and build flags into a version block, and reads the four
 * numbers and the flag names back out of it. Each getter splits one 32-bit word into its two
 * 16-bit halves. VersionInfo builds the block once and keeps the resulting object.
 */
#include "ui/VersionInfo.h"

#include "Version.h"

namespace orvane::ui {

TVersionInfo::TVersionInfo(std::optional<TVersionBlock> block) {
    if (!block) return;
    high_ = block->FileVersionHigh;
    low_ = block->FileVersionLow;
    // Only flags that the mask marks as valid are kept; BuildBlock's mask 0x3F covers all six
    // TVersionFlag bits.
    flags_ = block->FileFlags & block->FileFlagsMask;
}

TVersionBlock TVersionInfo::BuildBlock() {
    TVersionBlock b;
    // Each part is cut to 16 bits so it cannot spill into its neighbour: major 1 and minor 2 give
    // 0x00010002.
    b.FileVersionHigh = (std::uint32_t{ORVANE_VERSION_MAJOR} & 0xFFFF) << 16 |
                        (std::uint32_t{ORVANE_VERSION_MINOR} & 0xFFFF);
    b.FileVersionLow = (std::uint32_t{ORVANE_VERSION_PATCH} & 0xFFFF) << 16 |
                       (std::uint32_t{ORVANE_VERSION_TWEAK} & 0xFFFF);
    b.FileFlagsMask = 0x3F;
#ifndef NDEBUG
    b.FileFlags |= static_cast<std::uint32_t>(TVersionFlag::Debug);
#endif
    if (ORVANE_PRERELEASE) b.FileFlags |= static_cast<std::uint32_t>(TVersionFlag::PreRelease);
    if (ORVANE_PATCHED) b.FileFlags |= static_cast<std::uint32_t>(TVersionFlag::Patched);
    if (ORVANE_PRIVATE_BUILD) b.FileFlags |= static_cast<std::uint32_t>(TVersionFlag::PrivateBuild);
    if (ORVANE_SPECIAL_BUILD) b.FileFlags |= static_cast<std::uint32_t>(TVersionFlag::SpecialBuild);
    return b;
}

std::string TVersionInfo::MajorVersion() const { return std::to_string(high_ >> 16); }
std::string TVersionInfo::MinorVersion() const { return std::to_string(high_ & 0xFFFF); }
std::string TVersionInfo::ReleaseNumber() const { return std::to_string(low_ >> 16); }
std::string TVersionInfo::BuildNumber() const { return std::to_string(low_ & 0xFFFF); }

std::string TVersionInfo::FlagsText() const {
    static constexpr struct {
        TVersionFlag Flag;
        const char* Text;
    } names[] = {
        {TVersionFlag::Debug, "debug, "},
        {TVersionFlag::PreRelease, "pre-release, "},
        {TVersionFlag::Patched, "patched, "},
        {TVersionFlag::PrivateBuild, "private build, "},
        {TVersionFlag::SpecialBuild, "special build, "},
    };
    std::string text;
    for (const auto& n : names)
        if (flags_ & static_cast<std::uint32_t>(n.Flag)) text += n.Text;
    if (text.empty()) return text;
    // Debug plus patched collect "debug, patched, "; upper-casing the first byte and dropping the
    // last two characters leaves "Debug, patched".
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    text.resize(text.size() - 2);
    return text;
}

std::string TVersionInfo::VersionText() const {
    return MajorVersion() + "." + MinorVersion() + "." + ReleaseNumber() + "." + BuildNumber() +
           " " + FlagsText();
}

const TVersionInfo& VersionInfo() {
    // A function-local static is initialised exactly once, thread-safely since C++11.
    static const TVersionInfo info(TVersionInfo::BuildBlock());
    return info;
}

}  // namespace orvane::ui
