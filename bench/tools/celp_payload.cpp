// Writes the speech fixture as coded voice frames (144 bytes per 240 ms), for load runs whose
// receivers decode what they get: celp_payload OUT_FILE
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <vector>

#include "audio/Speech.h"
#include "audio/VoiceCodec.h"

// Encodes the speech fixture frame by frame and writes the coded frames back to back into one
// file, so the output holds only coded bytes with no header.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: celp_payload OUT_FILE\n");
        return 2;
    }
    std::vector<std::int16_t> speech;
    try {
        // Loading the fixture can throw; the message is printed and the run exits with status 1
        // before any output file is created.
        speech = orvane::test::LoadSpeech();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "celp_payload: %s\n", e.what());
        return 1;
    }
    const auto encoder =
        orvane::OpenVoiceCodec(orvane::DefaultVoiceCodecs(), orvane::TCodeDirection::Encode);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    int frames = 0;
    // Each frame takes 1920 samples; a tail shorter than that is dropped, so a 10000-sample
    // fixture gives 5 frames (9600 samples) and 720 bytes.
    for (std::size_t at = 0; at + 1920 <= speech.size(); at += 1920, ++frames) {
        std::uint8_t coded[orvane::TVoiceCodec::CodedBytes];
        const auto bytes = encoder->Code(reinterpret_cast<const std::uint8_t*>(&speech[at]), coded);
        // Any other size stops the run with status 1, leaving the frames already written in the
        // file.
        if (bytes != 144) {
            std::fprintf(stderr, "celp_payload: the encoder gave %d bytes\n", int(bytes));
            return 1;
        }
        out.write(reinterpret_cast<const char*>(coded), bytes);
    }
    out.close();
    // Checking only after close catches a file that never opened as well as a failed write.
    if (!out) {
        std::fprintf(stderr, "celp_payload: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%d frames\n", frames);
    return 0;
}
