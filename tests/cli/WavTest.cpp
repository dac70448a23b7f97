#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/Wav.h"

namespace orvane::cli {
namespace {

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "/cli_wav_" + name; }

std::vector<unsigned char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A hand-made header, so the reader is not only checked against our own writer.
void WriteWav(const std::string& path, std::uint16_t tag, std::uint16_t channels,
              std::uint32_t rate, std::uint16_t bits, const std::vector<std::int16_t>& samples,
              bool extraChunk = false, std::uint32_t dataSizeField = 0xFFFFFFFEu) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(char(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.put(char(v));
        out.put(char(v >> 8));
    };
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    out << "RIFF";
    u32(36 + data + (extraChunk ? 14 : 0));
    out << "WAVE";
    if (extraChunk) {  // an odd-sized chunk before the format, padded to even
        out << "LIST";
        u32(5);
        out.write("abcde", 5);
        out.put(0);
    }
    out << "fmt ";
    u32(16);
    u16(tag);
    u16(channels);
    u32(rate);
    u32(rate * channels * bits / 8);
    u16(static_cast<std::uint16_t>(channels * bits / 8));
    u16(bits);
    out << "data";
    u32(dataSizeField == 0xFFFFFFFEu ? data : dataSizeField);
    for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
}

TEST(CliWav, ReaderGivesTheSamplesThenSilence) {
    const std::string path = TempPath("in.wav");
    WriteWav(path, 1, 1, 8000, 16, {1, -2, 3, 32767, -32768}, true);
    TWavReader r(path);
    EXPECT_EQ(r.SampleCount(), 5u);
    std::int16_t buf[3];
    EXPECT_TRUE(r.Read(buf, 3));
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], -2);
    EXPECT_EQ(buf[2], 3);
    EXPECT_TRUE(r.Read(buf, 3));  // two samples left, then silence
    EXPECT_EQ(buf[0], 32767);
    EXPECT_EQ(buf[1], -32768);
    EXPECT_EQ(buf[2], 0);
    EXPECT_TRUE(r.AtEnd());
    buf[0] = 9;
    EXPECT_FALSE(r.Read(buf, 3));
    EXPECT_EQ(buf[0], 0);
    std::remove(path.c_str());
}

TEST(CliWav, StreamedSizeFieldReadsToTheEnd) {
    const std::string path = TempPath("streamed.wav");
    WriteWav(path, 1, 1, 8000, 16, {5, 6, 7}, false, 0xFFFFFFFFu);
    EXPECT_EQ(TWavReader(path).SampleCount(), 3u);
    WriteWav(path, 1, 1, 8000, 16, {5, 6, 7}, false, 1000);  // claims more than the file holds
    EXPECT_EQ(TWavReader(path).SampleCount(), 3u);
    std::remove(path.c_str());
}

TEST(CliWav, OtherFormatsAreRefusedWithAClearMessage) {
    struct Case {
        std::uint16_t tag, channels;
        std::uint32_t rate;
        std::uint16_t bits;
        const char* message;
    };
    const Case cases[] = {
        {1, 2, 8000, 16, "2 channels; need mono"},
        {1, 1, 44100, 16, "44100 Hz; need 8000 Hz"},
        {1, 1, 8000, 8, "8 bits per sample; need 16-bit"},
        {3, 1, 8000, 32, "format 3 is not PCM"},
    };
    const std::string path = TempPath("bad.wav");
    for (const Case& c : cases) {
        WriteWav(path, c.tag, c.channels, c.rate, c.bits, {0, 0});
        try {
            TWavReader r(path);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const EWavFile& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    std::ofstream(path) << "just some text, long enough to be read as a header";
    EXPECT_THROW(TWavReader{path}, EWavFile);
    std::remove(path.c_str());
    EXPECT_THROW(TWavReader{TempPath("missing.wav")}, EWavFile);
}

TEST(CliWav, WriterHeaderIsRightAfterEveryBlock) {
    const std::string path = TempPath("out.wav");
    {
        TWavWriter w(path);
        const std::int16_t s[] = {100, -100, 7};
        w.Write(s, 3);
        // Still open: what is on disk must already be a complete, readable WAV.
        auto bytes = Slurp(path);
        ASSERT_EQ(bytes.size(), 44u + 6u);
        EXPECT_EQ(Le32(bytes, 4), 36u + 6u);
        EXPECT_EQ(Le32(bytes, 40), 6u);
        TWavReader mid(path);
        EXPECT_EQ(mid.SampleCount(), 3u);

        w.Write(nullptr, 2);  // silence
        EXPECT_EQ(w.SampleCount(), 5u);
    }
    TWavReader r(path);
    ASSERT_EQ(r.SampleCount(), 5u);
    std::int16_t buf[5];
    r.Read(buf, 5);
    EXPECT_EQ(buf[0], 100);
    EXPECT_EQ(buf[1], -100);
    EXPECT_EQ(buf[2], 7);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(buf[4], 0);
    std::remove(path.c_str());
}

TEST(CliWav, WriterRefusesAnUnwritablePath) {
    EXPECT_THROW(TWavWriter{"/nonexistent-dir/x.wav"}, EWavFile);
}

}  // namespace
}  // namespace orvane::cli
