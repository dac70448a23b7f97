#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::ui {

// The fixed part of a program's version block: version words and file flags.
struct TVersionBlock {
    std::uint32_t FileVersionHigh = 0;  // major << 16 | minor
    std::uint32_t FileVersionLow = 0;   // release << 16 | build
    std::uint32_t FileFlags = 0;
    std::uint32_t FileFlagsMask = 0;
};

enum class TVersionFlag : std::uint32_t {
    Debug = 0x01,
    PreRelease = 0x02,
    Patched = 0x04,
    PrivateBuild = 0x08,
    InfoInferred = 0x10,  // named nowhere in the texts
    SpecialBuild = 0x20,
};

// The program's version, read from a version block; without one every number is 0.
class TVersionInfo {
  public:
    explicit TVersionInfo(std::optional<TVersionBlock> block);

    // This build's block: the project version and the build's flags, compiled in.
    static TVersionBlock BuildBlock();

    std::string MajorVersion() const;
    std::string MinorVersion() const;
    std::string ReleaseNumber() const;
    std::string BuildNumber() const;
    // "Debug, patched" for the flags debug and patched; empty without flags.
    std::string FlagsText() const;
    // "1.2.0.0 Debug": the four numbers, a blank, then FlagsText (so "1.2.0.0 " without flags).
    std::string VersionText() const;

    std::uint32_t FileVersionHigh() const { return high_; }
    std::uint32_t FileVersionLow() const { return low_; }
    std::uint32_t Flags() const { return flags_; }

  private:
    std::uint32_t high_ = 0;
    std::uint32_t low_ = 0;
    std::uint32_t flags_ = 0;
};

// The one object for the whole program, made from BuildBlock on first use.
const TVersionInfo& VersionInfo();

}  // namespace orvane::ui
