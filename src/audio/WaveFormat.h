#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace orvane {

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr std::uint16_t WAVE_FORMAT_CELP = 0x0070;
inline constexpr std::uint16_t WAVE_FORMAT_CELP_ALT = 0x1101;

static_assert(std::endian::native == std::endian::little,
              "TACMWaveFormat is a little-endian wire block copied as it stands");

#pragma pack(push, 1)
// The extended wave format header with room for codec-specific bytes. The whole 129-byte
// block is what is stored, copied and handed to the codec service. Its fields are naturally
// aligned within the block; a member of this type should be declared alignas(4).
struct TACMWaveFormat {
    static constexpr std::size_t Size = 129;
    static constexpr std::size_t MaxExtra = 111;

    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
    std::uint8_t Extra[MaxExtra] = {};

    bool operator==(const TACMWaveFormat&) const = default;
};
#pragma pack(pop)

static_assert(sizeof(TACMWaveFormat) == TACMWaveFormat::Size);
static_assert(offsetof(TACMWaveFormat, nSamplesPerSec) == 4);
static_assert(offsetof(TACMWaveFormat, nBlockAlign) == 12);
static_assert(offsetof(TACMWaveFormat, cbSize) == 16);
static_assert(offsetof(TACMWaveFormat, Extra) == 18);

// A block with every field given and no extra bytes.
TACMWaveFormat MakeWaveFormat(std::uint16_t tag, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint32_t avgBytesPerSec,
                              std::uint16_t blockAlign, std::uint16_t bitsPerSample);

// Stored form: a 4-byte little-endian length, always 129, then the block.
void WriteWaveFormat(std::ostream& out, const TACMWaveFormat& format);

// Reads a stored length and that many bytes. A shorter record fills the start of the block
// and zeroes the rest; the bytes of a longer one beyond the block are skipped, so the stream
// stays positioned after the record. A truncated record raises EACMConvertor and leaves the
// block unchanged.
void ReadWaveFormat(std::istream& in, TACMWaveFormat& format);

}  // namespace orvane
