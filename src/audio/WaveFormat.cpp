#include "audio/WaveFormat.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "audio/ACMConvertor.h"

namespace orvane {

TACMWaveFormat MakeWaveFormat(std::uint16_t tag, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint32_t avgBytesPerSec,
                              std::uint16_t blockAlign, std::uint16_t bitsPerSample) {
    TACMWaveFormat f;
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = samplesPerSec;
    f.nAvgBytesPerSec = avgBytesPerSec;
    f.nBlockAlign = blockAlign;
    f.wBitsPerSample = bitsPerSample;
    f.cbSize = 0;
    return f;
}

void WriteWaveFormat(std::ostream& out, const TACMWaveFormat& format) {
    const std::uint32_t len = TACMWaveFormat::Size;
    const unsigned char lenBytes[4] = {
        static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
        static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
    out.write(reinterpret_cast<const char*>(lenBytes), 4);
    out.write(reinterpret_cast<const char*>(&format), TACMWaveFormat::Size);
}

void ReadWaveFormat(std::istream& in, TACMWaveFormat& format) {
    unsigned char lenBytes[4];
    if (!in.read(reinterpret_cast<char*>(lenBytes), 4))
        throw EACMConvertor("ACMFormat: the stored format is truncated.");
    const std::uint32_t len = lenBytes[0] | (std::uint32_t{lenBytes[1]} << 8) |
                              (std::uint32_t{lenBytes[2]} << 16) |
                              (std::uint32_t{lenBytes[3]} << 24);

    unsigned char block[TACMWaveFormat::Size] = {};
    const std::size_t take = std::min<std::size_t>(len, TACMWaveFormat::Size);
    if (!in.read(reinterpret_cast<char*>(block), static_cast<std::streamsize>(take)))
        throw EACMConvertor("ACMFormat: the stored format is truncated.");
    for (std::uint64_t rest = len - take; rest > 0;) {
        const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(rest, 1u << 30));
        in.ignore(step);
        if (in.gcount() != step) throw EACMConvertor("ACMFormat: the stored format is truncated.");
        rest -= static_cast<std::uint64_t>(step);
    }
    std::memcpy(&format, block, TACMWaveFormat::Size);
}

}  // namespace orvane
