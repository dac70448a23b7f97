/*
 * Reads a cue WAV file into memory under a size cap and walks its RIFF chunks by hand. It accepts
 * only an 8000 Hz 16-bit mono PCM format chunk followed by a data chunk, and returns that data as
 * samples.
 */
#include "audio/CueSound.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace orvane {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    // The top byte is widened to 32 bits before the 24-bit shift, so it cannot reach the sign bit
    // of int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::vector<std::int16_t> TCueSound::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ECueSound("The sound file " + path + " cannot be opened");
    // Bounded: a file far larger than the longest sound is refused before it is read whole.
    constexpr std::size_t Limit = 64 + static_cast<std::size_t>(Rate) * MaxSeconds * 2 + 4096;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(4096);
    char buffer[4096];
    // The last read fails on a partial buffer yet gcount is above 0, so those bytes are still
    // taken; the loop ends on a read that returns nothing.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        // Checked after each append, so at most one buffer past the limit is ever held.
        if (bytes.size() > Limit) throw ECueSound("The sound file " + path + " is too long");
    }
    return Parse(bytes, path);
}

std::vector<std::int16_t> TCueSound::Parse(const std::vector<std::uint8_t>& bytes,
                                           const std::string& name) {
    auto fail = [&name](const char* why) {
        return ECueSound("The sound file " + name + " " + why);
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw fail("is not a WAV file");
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint32_t size = Le32(chunk + 4);
        const std::size_t body = at + 8;
        // Compared against what remains instead of adding to at, so a huge size cannot overflow
        // the sum.
        if (size > bytes.size() - body) throw fail("is cut short");
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) throw fail("has a broken format block");
            const std::uint8_t* f = bytes.data() + body;
            // Offsets in the format chunk: format code at 0 (1 is PCM), channels at 2, sample rate
            // at 4 and bits per sample at 14.
            if (Le16(f) != 1 || Le16(f + 2) != 1 || Le32(f + 4) != Rate || Le16(f + 14) != 16)
                throw fail("is not 16-bit mono PCM at 8000 Hz");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) throw fail("has its sound before its format");
            if (size > static_cast<std::uint32_t>(Rate) * MaxSeconds * 2) throw fail("is too long");
            // An odd byte count drops its last byte.
            std::vector<std::int16_t> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(Le16(bytes.data() + body + i * 2));
            return samples;
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1);
    }
    // Reached when fewer than 8 bytes remain and no data chunk was found; any trailing bytes are
    // ignored.
    throw fail(haveFormat ? "holds no sound" : "has no format block");
}

}  // namespace orvane
