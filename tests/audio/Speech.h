/*
 * Reads the speech fixture whole, checks the RIFF/WAVE header, then walks the chunks in file
 * order. Each "fmt " chunk decides whether the format is PCM, mono, 8000 Hz and 16-bit, and the
 * first "data" chunk reached after a matching one is returned as samples. Every other outcome
 * throws.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::test {

// The committed speech fixture (tests/fixtures/speech_8k.wav, made by make_speech.sh):
// 8000 Hz 16-bit mono. Throws when it is missing or not in that format, so a test fails loudly.
inline std::vector<std::int16_t> LoadSpeech() {
    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/speech_8k.wav";
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("speech fixture missing: " + path);
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
    // Little-endian reads built from single bytes, so the header fields parse the same on any
    // host.
    auto u16 = [&](std::size_t i) { return static_cast<unsigned>(d[i] | (d[i + 1] << 8)); };
    auto u32 = [&](std::size_t i) { return u16(i) | (u16(i + 2) << 16); };
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 ||
        std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("speech fixture is not a WAV file: " + path);
    bool formatOk = false;
    for (std::size_t pos = 12; pos + 8 <= d.size();) {
        const std::size_t len = u32(pos + 4);
        const std::size_t body = pos + 8;
        // A chunk that claims more bytes than remain ends the walk, which then throws.
        if (body + len > d.size()) break;
        if (std::memcmp(&d[pos], "fmt ", 4) == 0)
            formatOk = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 8000 &&
                       u16(body + 14) == 16;
        if (std::memcmp(&d[pos], "data", 4) == 0) {
            if (!formatOk) break;
            std::vector<std::int16_t> samples(len / 2);
            std::memcpy(samples.data(), &d[body], samples.size() * 2);
            return samples;
        }
        // A body of odd length is followed by one pad byte: len 5 at pos 12 moves pos to 12 + 8 +
        // 5 + 1 = 26.
        pos = body + len + (len & 1);
    }
    throw std::runtime_error("speech fixture is not 8000 Hz 16-bit mono PCM: " + path);
}

}  // namespace orvane::test
