/*
 * Checks the WAV reader and writer against files built byte by byte by WriteWav, so that the
 * reader is not only tested against its own writer. Each test writes a file into the test temp
 * folder and opens it with TWavReader. It then checks the sample count, the samples (mixed to mono
 * and converted to 8000 Hz), silence past the end, and the exact EWavFile text given for a refused
 * file. The writer test reads the file while the TWavWriter is still open, which shows that the
 * header is rewritten after each block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/Wav.h"

namespace orvane::cli {
namespace {

// The "cli_wav_" prefix keeps these files apart from other tests' files in the shared gtest temp
// folder.
std::string TempPath(const std::string& name) { return ::testing::TempDir() + "/cli_wav_" + name; }

std::vector<unsigned char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    // Little-endian: the byte at `at` is the lowest. The top byte is cast to uint32 first because
    // an unsigned char is promoted to int, and shifting 0xFF left by 24 would overflow a signed
    // int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A hand-made header, so the reader is not only checked against our own writer.
void WriteWav(const std::string& path, std::uint16_t tag, std::uint16_t channels,
              std::uint32_t rate, std::uint16_t bits, const std::vector<std::int16_t>& samples,
              bool extraChunk = false, std::uint32_t dataSizeField = 0xFFFFFFFEu) {
    // The layout is RIFF, an optional LIST chunk, a 16-byte fmt chunk and then data, so without
    // the extra chunk the header is 44 bytes. A dataSizeField of 0xFFFFFFFE means "write the true
    // size"; any other value is written as given.
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) {
        // Lowest byte first, so 0x11223344 is written as 44 33 22 11.
        for (int i = 0; i < 4; ++i) out.put(char(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.put(char(v));
        out.put(char(v >> 8));
    };
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    out << "RIFF";
    // 36 counts "WAVE" (4), the fmt chunk with its header (8 + 16) and the data header (8). The
    // extra chunk adds 14: an 8-byte header, 5 bytes and 1 pad byte.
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
    // Past the end, Read returns false but still fills the buffer with zeros: buf[0] goes from 9
    // to 0.
    EXPECT_FALSE(r.Read(buf, 3));
    EXPECT_EQ(buf[0], 0);
    std::remove(path.c_str());
}

TEST(CliWav, StreamedSizeFieldReadsToTheEnd) {
    const std::string path = TempPath("streamed.wav");
    // A size field of 0xFFFFFFFF is read as "to the end of the file", which here gives 3 samples.
    WriteWav(path, 1, 1, 8000, 16, {5, 6, 7}, false, 0xFFFFFFFFu);
    EXPECT_EQ(TWavReader(path).SampleCount(), 3u);
    WriteWav(path, 1, 1, 8000, 16, {5, 6, 7}, false, 1000);  // claims more than the file holds
    EXPECT_EQ(TWavReader(path).SampleCount(), 3u);
    std::remove(path.c_str());
}

// Samples of a whole file, read in one go.
std::vector<std::int16_t> ReadAll(const std::string& path) {
    TWavReader r(path);
    // The vector is sized to SampleCount, and one Read must then leave the reader at its end.
    std::vector<std::int16_t> all(static_cast<std::size_t>(r.SampleCount()));
    r.Read(all.data(), all.size());
    EXPECT_TRUE(r.AtEnd());
    return all;
}

TEST(CliWav, OtherLayoutsAreMixedToMono) {
    const std::string path = TempPath("layouts.wav");
    // Stereo: the channels are averaged.
    WriteWav(path, 1, 2, 8000, 16, {1000, 3000, -200, -400});
    // Each stereo pair is averaged: (1000 + 3000) / 2 = 2000 and (-200 + -400) / 2 = -300.
    EXPECT_EQ(ReadAll(path), (std::vector<std::int16_t>{2000, -300}));
    // 8-bit unsigned PCM: 0x80 is silence, 0xC0 half of full scale. (Four bytes in two samples.)
    WriteWav(path, 1, 1, 8000, 8,
             {static_cast<std::int16_t>(0xC080), static_cast<std::int16_t>(0x8040)});
    // Written little-endian, the two int16 values become the bytes 80 C0 40 80, which read as 0,
    // +0x40, -0x40 and 0 around 0x80, scaled by 256.
    EXPECT_EQ(ReadAll(path), (std::vector<std::int16_t>{0, 16384, -16384, 0}));
    std::remove(path.c_str());
}

TEST(CliWav, OtherRatesAreConvertedTo8000Hz) {
    const std::string path = TempPath("rate.wav");
    struct Case {
        std::uint32_t rate;
        std::size_t inputSamples, expected;
    };
    // The expected count is inputSamples * 8000 / rate. For 44100 Hz, 22050 samples give 4000. For
    // 11025 Hz, 1000 samples give 725.6, which is expected as 726.
    for (const Case c :
         {Case{16000, 16000, 8000}, Case{44100, 22050, 4000}, Case{11025, 1000, 726}}) {
        // A 500 Hz tone at half of full scale.
        std::vector<std::int16_t> tone(c.inputSamples);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 500 * i / c.rate));
        WriteWav(path, 1, 1, c.rate, 16, tone);
        auto out = ReadAll(path);
        ASSERT_EQ(out.size(), c.expected) << c.rate;
        // Away from the edges the tone keeps its level and its phase.
        double err = 0, energy = 0;
        // Only the middle half is compared, because resampling filters disturb the first and last
        // samples. The summed squared error must stay under 1% of the tone's energy.
        for (std::size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i) {
            const double want = 16384 * std::sin(2 * M_PI * 500 * i / 8000.0);
            err += (out[i] - want) * (out[i] - want);
            energy += want * want;
        }
        EXPECT_LT(err / energy, 0.01) << c.rate;
    }
    std::remove(path.c_str());
}

TEST(CliWav, UnreadableFilesAreRefusedWithAClearMessage) {
    const std::string path = TempPath("bad.wav");
    // Returns the EWavFile text of a failed open, or "accepted" when the reader took the file.
    auto refusal = [&]() -> std::string {
        try {
            TWavReader r(path);
        } catch (const EWavFile& e) {
            return e.what();
        }
        return "accepted";
    };
    std::ofstream(path) << "just some text, long enough to be read as a header";
    EXPECT_NE(refusal().find(path + ": not a sound file that can be read ("), std::string::npos)
        << refusal();
    WriteWav(path, 0x1234, 1, 8000, 16, {0, 0});  // a codec nobody knows
    EXPECT_NE(refusal().find(path + ": not a sound file"), std::string::npos) << refusal();
    // Only the "path: " prefix is fixed for a file with zero channels; the next line checks that
    // it was refused at all.
    WriteWav(path, 1, 0, 8000, 16, {0, 0});  // no channels
    EXPECT_NE(refusal().find(path + ": "), std::string::npos) << refusal();
    EXPECT_EQ(refusal().find("accepted"), std::string::npos);
    std::remove(path.c_str());
    // Once the file is removed, opening it fails with the system's error text after "cannot open:
    // ".
    EXPECT_NE(refusal().find(path + ": cannot open: No such file"), std::string::npos) << refusal();
}

// A header may claim any rate; only what sound hardware uses is read, and a refusal costs no
// time (a 2 GHz claim once cost half a minute of resampling).
TEST(CliWav, RatesOutsideWhatHardwareUsesAreRefused) {
    const std::string path = TempPath("rates.wav");
    const std::vector<std::int16_t> samples(1000, 100);
    struct TCase {
        std::uint32_t Rate;
        bool Read;
    };
    // Each limit is checked on both sides: 999 and 1000, 768000 and 768001.
    for (const TCase c : {TCase{999, false}, TCase{1000, true}, TCase{768000, true},
                          TCase{768001, false}, TCase{2000000000, false}}) {
        WriteWav(path, 1, 1, c.Rate, 16, samples);
        try {
            TWavReader r(path);
            EXPECT_TRUE(c.Read) << c.Rate;
        } catch (const EWavFile& e) {
            EXPECT_FALSE(c.Read) << c.Rate;
            EXPECT_EQ(std::string(e.what()), path + ": sample rate of " + std::to_string(c.Rate) +
                                                 " Hz; only 1000 to 768000 Hz can be read");
        }
    }
    std::remove(path.c_str());
}

TEST(CliWav, WriterHeaderIsRightAfterEveryBlock) {
    const std::string path = TempPath("out.wav");
    {
        TWavWriter w(path);
        const std::int16_t s[] = {100, -100, 7};
        w.Write(s, 3);
        // Still open: what is on disk must already be a complete, readable WAV.
        auto bytes = Slurp(path);
        // 44 header bytes plus 3 samples of 2 bytes. Offset 4 holds the RIFF size (36 + 6) and
        // offset 40 holds the data size (6).
        ASSERT_EQ(bytes.size(), 44u + 6u);
        EXPECT_EQ(Le32(bytes, 4), 36u + 6u);
        EXPECT_EQ(Le32(bytes, 40), 6u);
        TWavReader mid(path);
        EXPECT_EQ(mid.SampleCount(), 3u);

        // A null pointer writes that many zero samples, bringing the count from 3 to 5.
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
    // The writer throws EWavFile from its constructor rather than failing on a later Write.
    EXPECT_THROW(TWavWriter{"/nonexistent-dir/x.wav"}, EWavFile);
}

}  // namespace
}  // namespace orvane::cli
