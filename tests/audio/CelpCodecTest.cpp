/*
 * Tests the CELP voice codec through TVoiceCodec. One Code call turns one PCM frame of FrameBytes
 * (1920 samples) into CodedBytes, or the reverse. Encode and Decode check those byte counts on
 * every call, and RoundTrip chains them over each whole frame of the speech fixture. The tests
 * cover round-trip quality, codec state that does not carry over between frames, ignored block
 * padding, and garbage input. They also cover the tag fallback and error messages of
 * OpenVoiceCodec, and a sweep of settings that the default must win.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "Speech.h"
#include "SpeechMeasure.h"
#include "audio/CelpCodec.h"

namespace orvane {
namespace {

constexpr std::uint32_t FrameBytes = TVoiceCodec::FrameBytes;
constexpr std::uint32_t CodedBytes = TVoiceCodec::CodedBytes;

// Reads FrameBytes bytes from `pcm`, so the pointer must have FrameBytes / 2 samples behind it.
std::vector<std::uint8_t> Encode(TVoiceCodec& c, const std::int16_t* pcm) {
    std::vector<std::uint8_t> coded(CodedBytes);
    EXPECT_EQ(c.Code(reinterpret_cast<const std::uint8_t*>(pcm), coded.data()), CodedBytes);
    return coded;
}

// The output buffer holds FrameBytes / 2 samples, exactly the bytes Decode must report.
std::vector<std::int16_t> Decode(TVoiceCodec& d, const std::uint8_t* coded) {
    std::vector<std::int16_t> pcm(FrameBytes / 2);
    EXPECT_EQ(d.Code(coded, reinterpret_cast<std::uint8_t*>(pcm.data())), FrameBytes);
    return pcm;
}

// Every whole 240 ms frame of `speech` through the encoder and decoder, as a session does.
std::vector<std::int16_t> RoundTrip(TVoiceCodec& c, TVoiceCodec& d,
                                    const std::vector<std::int16_t>& speech) {
    std::vector<std::int16_t> out;
    // Stops before a partial tail: for 5000 samples, frames start at 0 and 1920, so 3840 come out
    // and 1160 are dropped.
    for (std::size_t pos = 0; pos + FrameBytes / 2 <= speech.size(); pos += FrameBytes / 2) {
        // The temporary coded vector lives until the end of the full expression, so its data()
        // stays valid inside Decode.
        const auto pcm = Decode(d, Encode(c, &speech[pos]).data());
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
}

struct CelpCodec : ::testing::Test {
    std::unique_ptr<TVoiceCodec> encoder =
        OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Encode);
    std::unique_ptr<TVoiceCodec> decoder =
        OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Decode);
    std::vector<std::int16_t> speech = test::LoadSpeech();
};

TEST_F(CelpCodec, TheProgramsCodecCodesWholeFramesBothWays) {
    EXPECT_EQ(encoder->Direction(), TCodeDirection::Encode);
    EXPECT_EQ(decoder->Direction(), TCodeDirection::Decode);
    // RoundTrip checks 3840 -> 144 -> 3840 on every frame.
    EXPECT_EQ(RoundTrip(*encoder, *decoder, speech).size(), speech.size() / 1920 * 1920);
}

TEST_F(CelpCodec, SpeechSurvivesTheRoundTrip) {
    const auto decoded = RoundTrip(*encoder, *decoder, speech);
    // The decoded speech is compared at the lag BestLag finds with a limit of 200, so codec delay
    // does not count as distortion.
    const int lag = test::BestLag(speech, decoded, 200);
    const double lsd = test::LogSpectralDistance(speech, decoded, lag);
    EXPECT_LT(lag, 200);
    // About 8.7 dB; unrelated speech scores about 18.5 and silence 19.6 on this fixture.
    EXPECT_LT(lsd, 11.0) << "decoded speech is spectrally far from the original";
    // Silence in, silence (or near it) out.
    std::vector<std::int16_t> silence(FrameBytes / 2, 0);
    const auto quiet = RoundTrip(*encoder, *decoder, silence);
    EXPECT_LE(*std::max_element(quiet.begin(), quiet.end()), 64);
}

TEST_F(CelpCodec, EveryConversionStartsFromAFreshCodecState) {
    // Frame 3 coded alone and coded after other frames gives the same bytes; decoding is
    // likewise independent of what was decoded before (the session shares one decoder).
    const std::int16_t* frame3 = &speech[3 * 1920];
    // Frame 3 starts at sample 5760.
    const auto first = Encode(*encoder, frame3);
    const auto decodedFirst = Decode(*decoder, first.data());

    // A different frame passes through both directions between the two runs, so any state carried
    // over would change the repeat.
    Decode(*decoder, Encode(*encoder, &speech[1920]).data());
    EXPECT_EQ(Encode(*encoder, frame3), first);
    EXPECT_EQ(Decode(*decoder, first.data()), decodedFirst);
}

TEST_F(CelpCodec, BlockPaddingIsNeverReadAsAFrame) {
    // The 144 coded bytes are read as 12 blocks of 12 bytes; in block b the padding is at b * 12 +
    // 10 and b * 12 + 11, so 46 and 47 in block 3.
    auto coded = Encode(*encoder, &speech[2 * 1920]);
    const auto reference = Decode(*decoder, coded.data());
    // A mode-8 frame is 79 bits; with its terminator it fills 10 bytes, the last 2 are padding.
    for (int b = 0; b < 12; ++b) {
        EXPECT_EQ(coded[b * 12 + 10], 0) << "block " << b;
        EXPECT_EQ(coded[b * 12 + 11], 0) << "block " << b;
        // The padding is overwritten with nonzero patterns, and the decode must still equal the
        // reference.
        coded[b * 12 + 10] = 0xA5;
        coded[b * 12 + 11] = 0x5A;
    }
    EXPECT_EQ(Decode(*decoder, coded.data()), reference);
}

TEST_F(CelpCodec, GarbageInputDecodesToAFullFrameWithoutHarm) {
    // A fixed seed makes the junk the same on every run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> junk(CodedBytes);
    for (int round = 0; round < 50; ++round) {
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
        // The first round uses all 0xFF bytes instead of random ones.
        if (round == 0) std::fill(junk.begin(), junk.end(), 0xFF);
        Decode(*decoder, junk.data());  // checks that a whole frame comes out
    }
    // Still decodes speech as before afterwards.
    const auto coded = Encode(*encoder, &speech[1920]);
    // A fresh decoder is the baseline, so the shared decoder must show no trace of the garbage.
    const auto fresh = MakeCelpCodec(TCodeDirection::Decode);
    EXPECT_EQ(Decode(*decoder, coded.data()), Decode(*fresh, coded.data()));
}

// A codec factory that records the tags it is asked for and answers only for `known`.
struct TTagLog {
    std::vector<std::uint16_t> Asked;
    // The returned factory captures `this`, so the TTagLog must outlive every use of it.
    TVoiceCodecs Codecs(TVoiceCodecs known) {
        return [this, known](std::uint16_t tag, TCodeDirection d) {
            Asked.push_back(tag);
            return known(tag, d);
        };
    }
};

TEST(CelpTagFallback, FallsBackTo1101WhenOnlyThatIsInstalled) {
    TTagLog log;
    const TVoiceCodecs codecs = log.Codecs(CelpCodecs({}, CelpFormatTagAlt));
    const auto encoder = OpenVoiceCodec(codecs, TCodeDirection::Encode);
    const auto decoder = OpenVoiceCodec(codecs, TCodeDirection::Decode);
    // Each open asks for the first tag and then the second, so two opens log four tags in that
    // order.
    EXPECT_EQ(log.Asked, (std::vector<std::uint16_t>{0x0070, 0x1101, 0x0070, 0x1101}));
    const auto pcm = Decode(*decoder, Encode(*encoder, test::LoadSpeech().data() + 1920).data());
    EXPECT_EQ(pcm.size(), FrameBytes / 2);

    // With the first tag installed the second is never asked for.
    log.Asked.clear();
    // The default factory answers the first tag, so the search stops there.
    OpenVoiceCodec(log.Codecs(DefaultVoiceCodecs()), TCodeDirection::Decode);
    EXPECT_EQ(log.Asked, std::vector<std::uint16_t>{0x0070});
}

TEST(CelpTagFallback, WhenBothTagsFailTheCallerLearnsWhy) {
    struct TCase {
        const char* Name;
        TVoiceCodecs Codecs;
        const char* Text;
    };
    const std::vector<TCase> cases = {
        {"no codec", [](std::uint16_t, TCodeDirection) { return nullptr; },
         "acmStreamOpen: The requested operation cannot be performed."},
        {"no factory", nullptr, "acmStreamOpen: The requested operation cannot be performed."},
        {"the other direction only",
         [](std::uint16_t, TCodeDirection d) {
             // A codec of the wrong direction counts as no codec, not as success.
             return MakeCelpCodec(d == TCodeDirection::Encode ? TCodeDirection::Decode
                                                              : TCodeDirection::Encode);
         },
         "acmStreamOpen: The requested operation cannot be performed."},
        {"no memory",
         [](std::uint16_t, TCodeDirection) -> std::unique_ptr<TVoiceCodec> {
             throw std::bad_alloc();
         },
         "acmStreamOpen: The system is unable to allocate resources."},
        // The first attempt's failure is not the one reported.
        {"no memory, then no codec",
         [n = 0](std::uint16_t, TCodeDirection) mutable -> std::unique_ptr<TVoiceCodec> {
             // The throw falls on the first attempt of an open and the null on the second, so the
             // message reported must come from the null.
             if (n++ % 2 == 0) throw std::bad_alloc();
             return nullptr;
         },
         "acmStreamOpen: The requested operation cannot be performed."},
    };
    // Each case must fail the same way in both directions.
    for (const auto& c : cases) {
        for (auto direction : {TCodeDirection::Encode, TCodeDirection::Decode}) {
            try {
                OpenVoiceCodec(c.Codecs, direction);
                ADD_FAILURE() << c.Name << ": opened";
            } catch (const EACMConvertor& e) {
                EXPECT_STREQ(e.what(), c.Text) << c.Name;
                EXPECT_STREQ(e.ClassName(), "EACMConvertor");
            }
        }
    }
}

// The quality of each Speex narrowband setting whose frame fits a 12-byte block, on the speech
// fixture cut into session frames. The program's default must be the best of them.
TEST(CelpQuality, DefaultSettingIsTheBestThatFitsTwelveBytes) {
    const auto speech = test::LoadSpeech();
    struct Row {
        TCelpSettings settings;
        double lsd = 0, segSnr = 0;
    };
    std::vector<Row> rows;
    // Two modes, four complexities and both enhancer states give 16 rows.
    for (int mode : {1, 8})
        for (int complexity : {1, 3, 6, 10})
            for (bool enhance : {false, true}) rows.push_back({{mode, complexity, enhance}});
    // Default-constructed settings are the ones the program uses.
    const TCelpSettings defaults;
    // 1e9 starts the minimums above any distance a row can reach.
    double best = 1e9, defaultLsd = 0, bestMode1 = 1e9;
    for (auto& row : rows) {
        const auto c = MakeCelpCodec(TCodeDirection::Encode, row.settings);
        const auto d = MakeCelpCodec(TCodeDirection::Decode, row.settings);
        const auto decoded = RoundTrip(*c, *d, speech);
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
        // Picks out the row whose three fields all equal the defaults.
        if (row.settings.Mode == defaults.Mode && row.settings.Complexity == defaults.Complexity &&
            row.settings.Enhance == defaults.Enhance)
            defaultLsd = row.lsd;
    }
    // If no row matched the defaults, defaultLsd stays 0 and this fails.
    ASSERT_GT(defaultLsd, 0);
    // The default must beat the best mode-1 setting by more than half a decibel, and come within
    // 0.1 dB of the best row overall.
    EXPECT_LT(defaultLsd, bestMode1 - 0.5);
    EXPECT_LE(defaultLsd, best + 0.1);
}

}  // namespace
}  // namespace orvane
