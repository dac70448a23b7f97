#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orvane {

inline constexpr std::uint16_t PcmFormatTag = 0x0001;
// The tag of the CELP voice format, and the one tried when no codec knows the first.
inline constexpr std::uint16_t CelpFormatTag = 0x0070;
inline constexpr std::uint16_t CelpFormatTagAlt = 0x1101;

static_assert(std::endian::native == std::endian::little,
              "TACMWaveFormat is a little-endian block copied as it stands");

#pragma pack(push, 1)
// A sound format: the 18 bytes of tag, channels, rates, block alignment, sample width and the
// count of format-specific bytes, then room for those. The whole 129-byte block is what is
// copied. Its fields are naturally aligned within the block; a member of this type should be
// declared alignas(4).
struct TACMWaveFormat {
    static constexpr std::size_t Size = 129;
    static constexpr std::size_t MaxExtra = 111;

    std::uint16_t FormatTag = 0;
    std::uint16_t Channels = 0;
    std::uint32_t SamplesPerSecond = 0;
    std::uint32_t AverageBytesPerSecond = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t BitsPerSample = 0;
    std::uint16_t ExtraSize = 0;
    std::uint8_t Extra[MaxExtra] = {};

    bool operator==(const TACMWaveFormat&) const = default;
};
#pragma pack(pop)

static_assert(sizeof(TACMWaveFormat) == TACMWaveFormat::Size);
static_assert(offsetof(TACMWaveFormat, SamplesPerSecond) == 4);
static_assert(offsetof(TACMWaveFormat, BlockAlign) == 12);
static_assert(offsetof(TACMWaveFormat, ExtraSize) == 16);
static_assert(offsetof(TACMWaveFormat, Extra) == 18);

// A block with every field given and no extra bytes.
TACMWaveFormat MakeWaveFormat(std::uint16_t tag, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint32_t avgBytesPerSec,
                              std::uint16_t blockAlign, std::uint16_t bitsPerSample);

// The session's PCM: 8000 Hz, 16-bit, mono.
TACMWaveFormat VoicePcmFormat();
// The CELP side with the given tag: 1 channel, 8000 Hz, 600 bytes/s, blocks of 12 bytes.
TACMWaveFormat CelpFormat(std::uint16_t tag);

// 16-bit mono PCM at a rate from 1000 to 384000 Hz: what the sound devices take.
bool IsDevicePcmFormat(const TACMWaveFormat& format);

}  // namespace orvane
