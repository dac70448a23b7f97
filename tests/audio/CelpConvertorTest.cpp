/*
 * Tests the CELP compressor and decompressor converters as a voice session uses them. Each test
 * fills InputBuffer, calls Convert and reads OutputBuffer; RoundTrip and Decode wrap that pattern
 * for whole frames and single coded frames. The tests cover frame sizes and format tags, speech
 * quality after a round trip, independence from earlier conversions, ignored block padding,
 * garbage and partial input, falling back to the alternate format tag, failure when no codec
 * exists, and a quality comparison across Speex settings. The fixture opens a fresh pair of
 * converters for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Speech.h"
#include "SpeechMeasure.h"
#include "audio/AudioConvertor.h"
#include "audio/CelpCodec.h"

namespace orvane {
namespace {

// One session frame of PCM: 3840 bytes are 1920 16-bit samples, which is 240 ms at the 8000 Hz
// rate checked below.
constexpr std::uint32_t FrameBytes = 3840;
// One coded frame is 12 blocks of 12 bytes (see the padding test). That gives 1920 / 12 = 160
// samples, or 20 ms, per block.
constexpr std::uint32_t CodedBytes = 144;

// Every whole 240 ms frame of `speech` through the compressor and decompressor, as a session does.
std::vector<std::int16_t> RoundTrip(TACMCelpCompressor& c, TACMCelpDecompressor& d,
                                    const std::vector<std::int16_t>& speech) {
    std::vector<std::int16_t> out;
    // A trailing part frame is dropped; for example, 5000 samples give frames at 0 and 1920, so
    // 3840 samples come out.
    for (std::size_t pos = 0; pos + FrameBytes / 2 <= speech.size(); pos += FrameBytes / 2) {
        std::memcpy(c.InputBuffer(), &speech[pos], FrameBytes);
        // The size checks run on every frame, so a single odd-sized conversion fails the calling
        // test.
        const std::uint32_t n = c.Convert();
        EXPECT_EQ(n, CodedBytes);
        std::memcpy(d.InputBuffer(), c.OutputBuffer(), n);
        const std::uint32_t m = d.Convert();
        EXPECT_EQ(m, FrameBytes);
        // The decoder's byte output is read as 16-bit samples, so m / 2 samples are appended (1920
        // for a full frame).
        const auto* pcm = reinterpret_cast<const std::int16_t*>(d.OutputBuffer());
        out.insert(out.end(), pcm, pcm + m / 2);
    }
    return out;
}

// Feeds exactly one coded frame and returns the bytes produced, sized by what Convert reports
// rather than by a fixed length.
std::vector<std::uint8_t> Decode(TACMCelpDecompressor& d, const std::uint8_t* coded) {
    std::memcpy(d.InputBuffer(), coded, CodedBytes);
    const std::uint32_t m = d.Convert();
    return {d.OutputBuffer(), d.OutputBuffer() + m};
}

// Each test gets newly constructed converters, opened in SetUp, and its own copy of the speech
// fixture.
struct CelpConvertors : ::testing::Test {
    TACMCelpCompressor compressor;
    TACMCelpDecompressor decompressor;
    std::vector<std::int16_t> speech = test::LoadSpeech();
    void SetUp() override {
        compressor.Open();
        decompressor.Open();
    }
};

// Checks the format tags and buffer sizes the converters report, then checks that a whole
// recording comes back frame for frame.
TEST_F(CelpConvertors, FrameSizesAndFormatsOfTheProgramsCodec) {
    const auto& ci = compressor.Convertor();
    const auto& di = decompressor.Convertor();
    EXPECT_EQ(ci.ACMFormatOut.FormatTag, CelpFormatTag);
    EXPECT_EQ(di.ACMFormatIn.FormatTag, CelpFormatTag);
    EXPECT_EQ(ci.InputBufferSize(), FrameBytes);
    EXPECT_EQ(ci.OutputBufferSize(), CodedBytes);
    EXPECT_EQ(di.InputBufferSize(), CodedBytes);
    EXPECT_EQ(di.OutputBufferSize(), FrameBytes);
    EXPECT_EQ(compressor.PcmSampleRate(), 8000);
    EXPECT_EQ(decompressor.PcmBitsPerSample(), 16);
    EXPECT_FALSE(compressor.PcmIsOutput);
    EXPECT_TRUE(decompressor.PcmIsOutput);
    // RoundTrip checks 3840 -> 144 -> 3840 on every frame.
    EXPECT_EQ(RoundTrip(compressor, decompressor, speech).size(), speech.size() / 1920 * 1920);
}

TEST_F(CelpConvertors, SpeechSurvivesTheRoundTrip) {
    const auto decoded = RoundTrip(compressor, decompressor, speech);
    // Decoded speech is delayed by the codec, so the distance is measured at the lag that best
    // aligns the two signals, searched with a bound of 200.
    const int lag = test::BestLag(speech, decoded, 200);
    const double lsd = test::LogSpectralDistance(speech, decoded, lag);
    EXPECT_LT(lag, 200);
    // About 8.7 dB; unrelated speech scores about 18.5 and silence 19.6 on this fixture.
    EXPECT_LT(lsd, 11.0) << "decoded speech is spectrally far from the original";
    // Silence in, silence (or near it) out.
    std::vector<std::int16_t> silence(FrameBytes / 2, 0);
    // A single frame of 1920 zero samples.
    const auto quiet = RoundTrip(compressor, decompressor, silence);
    // Out of a full scale of 32767, a peak of 64 or less counts as near silence.
    EXPECT_LE(*std::max_element(quiet.begin(), quiet.end()), 64);
}

TEST_F(CelpConvertors, EveryConversionStartsFromAFreshCodecState) {
    // Frame 3 coded alone and coded after other frames gives the same bytes; decoding is
    // likewise independent of what was decoded before (the session shares one decoder).
    const std::int16_t* frame3 = &speech[3 * 1920];
    // Frame 3 is coded first, on fresh state, to get the reference bytes and their decoding.
    std::memcpy(compressor.InputBuffer(), frame3, FrameBytes);
    compressor.Convert();
    const std::vector<std::uint8_t> first(compressor.OutputBuffer(),
                                          compressor.OutputBuffer() + CodedBytes);
    const auto decodedFirst = Decode(decompressor, first.data());

    // Frame 1 is then coded and decoded, so both converters have handled other data before frame 3
    // comes again.
    std::memcpy(compressor.InputBuffer(), &speech[1920], FrameBytes);
    compressor.Convert();
    Decode(decompressor, compressor.OutputBuffer());
    std::memcpy(compressor.InputBuffer(), frame3, FrameBytes);
    compressor.Convert();
    // Coding frame 3 a second time must give the same bytes, byte for byte.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), compressor.OutputBuffer()));
    EXPECT_EQ(Decode(decompressor, first.data()), decodedFirst);
    // The caller's PCM is left as it was.
    EXPECT_EQ(std::memcmp(compressor.InputBuffer(), frame3, FrameBytes), 0);
}

// Each 12-byte block of a coded frame carries 10 bytes of frame data followed by 2 padding bytes,
// at offsets b * 12 + 10 and b * 12 + 11.
TEST_F(CelpConvertors, BlockPaddingIsNeverReadAsAFrame) {
    std::memcpy(compressor.InputBuffer(), &speech[2 * 1920], FrameBytes);
    compressor.Convert();
    std::vector<std::uint8_t> coded(compressor.OutputBuffer(),
                                    compressor.OutputBuffer() + CodedBytes);
    const auto reference = Decode(decompressor, coded.data());
    // A mode-8 frame is 79 bits; with its terminator it fills 10 bytes, the last 2 are padding.
    for (int b = 0; b < 12; ++b) {
        // The compressor must write the padding as zeros.
        EXPECT_EQ(coded[b * 12 + 10], 0) << "block " << b;
        EXPECT_EQ(coded[b * 12 + 11], 0) << "block " << b;
        // The padding is overwritten with nonzero patterns; decoding must still match the
        // reference exactly.
        coded[b * 12 + 10] = 0xA5;
        coded[b * 12 + 11] = 0x5A;
    }
    EXPECT_EQ(Decode(decompressor, coded.data()), reference);
}

TEST_F(CelpConvertors, GarbageInputDecodesToAFullFrameWithoutHarm) {
    // A fixed seed makes the 50 junk frames the same on every run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> junk(CodedBytes);
    for (int round = 0; round < 50; ++round) {
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
        // The first round is all 0xFF bytes, not random.
        if (round == 0) std::fill(junk.begin(), junk.end(), 0xFF);
        EXPECT_EQ(Decode(decompressor, junk.data()).size(), FrameBytes);
    }
    // Still decodes speech as before afterwards.
    std::memcpy(compressor.InputBuffer(), &speech[1920], FrameBytes);
    compressor.Convert();
    std::vector<std::uint8_t> coded(compressor.OutputBuffer(),
                                    compressor.OutputBuffer() + CodedBytes);
    // A newly opened decoder is the yardstick: after the junk, the shared decoder must decode real
    // speech exactly as the fresh one does.
    TACMCelpDecompressor fresh;
    fresh.Open();
    EXPECT_EQ(Decode(decompressor, coded.data()), Decode(fresh, coded.data()));
}

// The decoder's input buffer keeps its previous contents, so a short write mixes new bytes with
// old ones.
TEST_F(CelpConvertors, ShortInputReusesWhatTheBufferHeld) {
    std::memcpy(compressor.InputBuffer(), &speech[1920], FrameBytes);
    compressor.Convert();
    const std::vector<std::uint8_t> a(compressor.OutputBuffer(),
                                      compressor.OutputBuffer() + CodedBytes);
    std::memcpy(compressor.InputBuffer(), &speech[3840], FrameBytes);
    compressor.Convert();
    const std::vector<std::uint8_t> b(compressor.OutputBuffer(),
                                      compressor.OutputBuffer() + CodedBytes);

    Decode(decompressor, a.data());
    // Only the first 72 bytes of b are written; bytes 72 to 143 are still those of a from the
    // previous Decode.
    std::memcpy(decompressor.InputBuffer(), b.data(), 72);  // only half a frame written
    EXPECT_EQ(decompressor.Convert(), FrameBytes);
    const std::vector<std::uint8_t> got(decompressor.OutputBuffer(),
                                        decompressor.OutputBuffer() + FrameBytes);

    // The expected input is built by hand: b's first 72 bytes followed by a's last 72.
    std::vector<std::uint8_t> spliced(b.begin(), b.begin() + 72);
    spliced.insert(spliced.end(), a.begin() + 72, a.end());
    EXPECT_EQ(got, Decode(decompressor, spliced.data()));
}

// Both converters are given a factory that only wraps the alternate-tag codecs. The checks below
// show that they open on CelpFormatTagAlt.
TEST(CelpTagFallback, FallsBackTo1101WhenOnlyThatIsInstalled) {
    // Counts the codecs alive: each open converter holds one.
    auto alive = std::make_shared<int>(0);
    const TVoiceCodecs alt = CelpCodecs({}, CelpFormatTagAlt);
    // Forwards Direction and Code unchanged to the wrapped codec; it only adds the life-count.
    struct TCounted : TVoiceCodec {
        TCounted(std::unique_ptr<TVoiceCodec> c, std::shared_ptr<int> n)
            : codec(std::move(c)), alive(std::move(n)) {
            ++*alive;
        }
        ~TCounted() override { --*alive; }
        TCodeDirection Direction() const override { return codec->Direction(); }
        std::uint32_t Code(const std::uint8_t* in, std::uint8_t* out) override {
            return codec->Code(in, out);
        }
        std::unique_ptr<TVoiceCodec> codec;
        std::shared_ptr<int> alive;
    };
    const TVoiceCodecs counted = [&](const TACMWaveFormat& f,
                                     TCodeDirection d) -> std::unique_ptr<TVoiceCodec> {
        auto c = alt(f, d);
        // A null from the inner factory stays null, so a refused format is still seen as refused
        // through the wrapper.
        return c ? std::make_unique<TCounted>(std::move(c), alive) : nullptr;
    };
    TACMCelpCompressor c(counted);
    TACMCelpDecompressor d(counted);
    c.Open();
    d.Open();
    EXPECT_TRUE(c.Convertor().Active());
    EXPECT_EQ(c.Convertor().ACMFormatOut.FormatTag, CelpFormatTagAlt);
    EXPECT_EQ(d.Convertor().ACMFormatIn.FormatTag, CelpFormatTagAlt);
    // One codec for each open converter.
    EXPECT_EQ(*alive, 2);
    // A second Open on an already open converter must not create another codec.
    c.Open();  // already open: nothing happens
    EXPECT_EQ(*alive, 2);

    // Frame 1 of the fixture, pushed through the fallback codecs.
    std::memcpy(c.InputBuffer(), test::LoadSpeech().data() + 1920, FrameBytes);
    ASSERT_EQ(c.Convert(), CodedBytes);
    std::memcpy(d.InputBuffer(), c.OutputBuffer(), CodedBytes);
    EXPECT_EQ(d.Convert(), FrameBytes);
}

TEST(CelpTagFallback, BothTagsFailingReachesTheCallerAndLeavesNothingOpen) {
    // This factory returns no codec for any format or direction.
    const TVoiceCodecs none = [](const TACMWaveFormat&, TCodeDirection) { return nullptr; };
    TACMCelpCompressor c(none);
    TACMCelpDecompressor d(none);
    // The compressor and decompressor are both driven through their common base type.
    for (TAudioACMConvertor* conv :
         {static_cast<TAudioACMConvertor*>(&c), static_cast<TAudioACMConvertor*>(&d)}) {
        try {
            conv->Open();
            ADD_FAILURE() << "Open succeeded without a driver";
        } catch (const EACMConvertor& e) {
            EXPECT_STREQ(e.what(), "acmStreamOpen: The requested operation cannot be performed.");
        }
        // After a failed Open, the converter is inactive and has no buffers.
        EXPECT_FALSE(conv->Convertor().Active());
        EXPECT_EQ(conv->InputBuffer(), nullptr);
        EXPECT_EQ(conv->OutputBuffer(), nullptr);
    }
    // The compressor's output format is left at the alternate tag.
    EXPECT_EQ(c.Convertor().ACMFormatOut.FormatTag, CelpFormatTagAlt);
}

// The quality of each Speex narrowband setting whose frame fits a 12-byte block, on the speech
// fixture cut into session frames. The program's default must be the best of them.
TEST(CelpQuality, DefaultSettingIsTheBestThatFitsTwelveBytes) {
    // Runs 2 modes, 4 complexities and 2 enhancer settings, which gives 16 rows, each as a full
    // round trip of the fixture.
    const auto speech = test::LoadSpeech();
    struct Row {
        TCelpSettings settings;
        double lsd = 0, segSnr = 0;
    };
    std::vector<Row> rows;
    for (int mode : {1, 8})
        for (int complexity : {1, 3, 6, 10})
            for (bool enhance : {false, true}) rows.push_back({{mode, complexity, enhance}});
    const TCelpSettings defaults;
    // 1e9 is a starting value that the first measured distance replaces; defaultLsd stays 0 if no
    // row matches the defaults.
    double best = 1e9, defaultLsd = 0, bestMode1 = 1e9;
    for (auto& row : rows) {
        // Each row builds its own converters from its settings, so no row's codec state reaches
        // another.
        TACMCelpCompressor c(CelpCodecs(row.settings));
        TACMCelpDecompressor d(CelpCodecs(row.settings));
        c.Open();
        d.Open();
        const auto decoded = RoundTrip(c, d, speech);
        const int lag = test::BestLag(speech, decoded, 200);
        row.lsd = test::LogSpectralDistance(speech, decoded, lag);
        row.segSnr = test::SegmentalSnr(speech, decoded, lag);
        std::printf(
            "mode %d complexity %2d enhancer %-3s: log-spectral distance %.2f dB, segmental SNR "
            "%.2f dB, "
            "delay %d\n",
            row.settings.Mode, row.settings.Complexity, row.settings.Enhance ? "on" : "off",
            row.lsd, row.segSnr, lag);
        best = std::min(best, row.lsd);
        if (row.settings.Mode == 1) bestMode1 = std::min(bestMode1, row.lsd);
        // The default row is found by comparing all three settings fields.
        if (row.settings.Mode == defaults.Mode && row.settings.Complexity == defaults.Complexity &&
            row.settings.Enhance == defaults.Enhance)
            defaultLsd = row.lsd;
    }
    // Fails if the default settings are not one of the 16 rows measured.
    ASSERT_GT(defaultLsd, 0);
    // The default must beat every mode-1 row by more than 0.5 dB and be within 0.1 dB of the best
    // row overall.
    EXPECT_LT(defaultLsd, bestMode1 - 0.5);
    EXPECT_LE(defaultLsd, best + 0.1);
}

}  // namespace
}  // namespace orvane
