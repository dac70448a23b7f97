// Writes the speech fixture as coded voice frames (144 bytes per 240 ms), for load runs whose
// receivers decode what they get: celp_payload OUT_FILE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/AudioConvertor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: celp_payload OUT_FILE\n");
        return 2;
    }
    std::ifstream in(ORVANE_SOURCE_DIR "/tests/fixtures/speech_8k.wav", std::ios::binary);
    const std::vector<char> wav((std::istreambuf_iterator<char>(in)), {});
    // The fixture is a plain 44-byte-header WAV of 8000 Hz 16-bit mono.
    if (wav.size() < 44 + 3840) {
        std::fprintf(stderr, "celp_payload: speech fixture missing or too short\n");
        return 1;
    }
    orvane::TACMCelpCompressor encoder;
    encoder.Open();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    int frames = 0;
    for (std::size_t at = 44; at + 3840 <= wav.size(); at += 3840, ++frames) {
        std::memcpy(encoder.InputBuffer(), &wav[at], 3840);
        const auto bytes = encoder.Convert();
        if (bytes != 144) {
            std::fprintf(stderr, "celp_payload: the encoder gave %d bytes\n", int(bytes));
            return 1;
        }
        out.write(reinterpret_cast<const char*>(encoder.OutputBuffer()), bytes);
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "celp_payload: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%d frames\n", frames);
    return 0;
}
