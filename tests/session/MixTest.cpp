/*
 * Checks the integer sample scaling and the voice mixer against one plain rule: take the exact
 * product, round to nearest with ties to even, then clip to the int16 range. ScaleSamples is
 * tested over every int16 value and a spread of gains. TmixBuffer is then driven through Clear,
 * AddFrame and GetResult. Each AddFrame scales its voice by its own gain and adds it to a sum held
 * wider than 16 bits, and GetResult applies the speaker gain to that sum, clips it and reports in
 * a TPlayerSet the ids of the frames added.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "session/Mix.h"

namespace orvane {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// The rule written the plain way: exact product in double, nearest with ties to even, clip.
std::int16_t Reference(double product) {
    // nearbyint uses the current rounding mode, which by default rounds to nearest with ties to
    // even, so 2.5 gives 2 and -1.5 gives -2; the clip comes after rounding, so 32767.4 still maps
    // to 32767.
    double r = std::nearbyint(product);
    if (r > 32767) return 32767;
    if (r < -32768) return -32768;
    return static_cast<std::int16_t>(r);
}

TEST(ScaleSamples, MatchesTheRuleForEverySampleValue) {
    // The index arithmetic wraps in size_t, but the cast keeps the low 16 bits, so element i holds
    // i - 32768 and the last five elements repeat -32768 to -32764.
    std::vector<std::int16_t> all(65536 + 5);  // 5 more to end in a partial block
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int16_t>(i - 32768);
    // Zero, negative, tiny and huge gains are included; 1e30 clips every nonzero sample, and
    // 0.31622776 and 3.1622777 are the gains the volume slider gives at 0.5 and 1.5.
    const float gains[] = {1.0f,   0.5f, 1.5f,  10.0f, 0.1f,  0.31622776f, 3.1622777f,
                           100.0f, 0.0f, -1.0f, -0.5f, 1e-6f, 1e30f,       0.397f};
    std::vector<std::int16_t> out(all.size());
    for (float g : gains) {
        SCOPED_TRACE(g);
        ScaleSamples(all.data(), out.data(), static_cast<int>(all.size()), g);
        // Mismatches are counted rather than asserted one by one, so a wrong gain yields one
        // failure instead of tens of thousands.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (out[i] != Reference(all[i] * static_cast<double>(g))) ++wrong;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(ScaleSamples, RoundsTiesToEvenAndClips) {
    struct TCase {
        float gain;
        std::vector<std::int16_t> in, out;
    };
    // With gain 10, 4000 and -3277 overflow and clip (40000 -> 32767, -32770 -> -32768) while 3276
    // stays at 32760; with 0.5, both 1.5 and 2.5 go to 2 and 3.5 goes to 4; with -1, -32768 has no
    // positive match and clips to 32767.
    const TCase cases[] = {
        {1.0f, {0, 1, -1, 32767, -32768}, {0, 1, -1, 32767, -32768}},
        {10.0f, {4000, -4000, 3276, -3277}, {32767, -32768, 32760, -32768}},
        {0.5f, {3, 5, -3, -5, 1, -1, 7}, {2, 2, -2, -2, 0, 0, 4}},
        {-1.0f, {-32768, 32767}, {32767, -32767}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.gain);
        // Filled with 99 so an element left unwritten would show.
        std::vector<std::int16_t> out(tc.in.size(), 99);
        ScaleSamples(tc.in.data(), out.data(), static_cast<int>(tc.in.size()), tc.gain);
        EXPECT_EQ(out, tc.out);
    }
}

TEST(ScaleSamples, CountLimitsTheWriteAndInPlaceWorks) {
    std::vector<std::int16_t> buf(20, 100);
    // Zero and negative counts must write nothing.
    ScaleSamples(buf.data(), buf.data(), 0, 2.0f);
    ScaleSamples(buf.data(), buf.data(), -5, 2.0f);
    EXPECT_THAT(buf, Each(100));
    // Input and output are the same buffer; only the first 17 are doubled and the last three keep
    // 100.
    ScaleSamples(buf.data(), buf.data(), 17, 2.0f);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(buf[i], i < 17 ? 200 : 100) << i;
}

// Each test gets a mixer of kSamples samples; the output starts at 0x5555 so any element GetResult
// skips stays visible.
class Mixer : public ::testing::Test {
  protected:
    static constexpr int kSamples = 2000;
    TmixBuffer mix{kSamples};
    std::vector<std::int16_t> out = std::vector<std::int16_t>(kSamples, 0x5555);
    TPlayerSet talkers;
};

TEST_F(Mixer, OneFrameIsReproducedAndSumsClip) {
    std::vector<std::int16_t> a(kSamples), b(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        a[i] = static_cast<std::int16_t>(i * 37 - 30000);
        b[i] = static_cast<std::int16_t>(-a[i]);
    }
    mix.Clear();
    // The two-argument AddFrame reads a whole SampleCount of samples.
    mix.AddFrame(a.data(), 3);
    mix.GetResult(out.data(), talkers, 1.0f);
    EXPECT_EQ(out, a);

    // Added without Clear, b cancels a exactly, which also shows that the previous GetResult left
    // the sum in place.
    mix.AddFrame(b.data(), 7);
    mix.GetResult(out.data(), talkers, 1.0f);
    EXPECT_THAT(out, Each(0));
    EXPECT_EQ(mix.FrameCount, 2);
    EXPECT_EQ(talkers.Count(), 2);
    EXPECT_TRUE(talkers.Contains(3) && talkers.Contains(7));

    std::vector<std::int16_t> loud(kSamples, 20000), low(kSamples, -20000);
    mix.Clear();
    // 20000 + 20000 = 40000 is only clipped at the output, giving 32767; the negative pair gives
    // -32768 the same way.
    mix.AddFrame(loud.data(), 1);
    mix.AddFrame(loud.data(), 2);
    mix.GetResult(out.data(), talkers, 1.0f);
    EXPECT_THAT(out, Each(32767));
    mix.Clear();
    mix.AddFrame(low.data(), 1);
    mix.AddFrame(low.data(), 2);
    mix.GetResult(out.data(), talkers, 1.0f);
    EXPECT_THAT(out, Each(-32768));
}

TEST_F(Mixer, SumBeyond16BitsIsKeptUntilTheGain) {
    std::vector<std::int16_t> f(kSamples, 30000);
    mix.Clear();
    // Ten frames of 30000 sum to 300000, which needs 32 bits; gain 0.1 brings it back to 30000, so
    // no single add clipped.
    for (int p = 1; p <= 10; ++p) mix.AddFrame(f.data(), static_cast<PlayerId>(p));
    mix.GetResult(out.data(), talkers, 0.1f);
    EXPECT_THAT(out, Each(30000));
    EXPECT_EQ(talkers.Count(), 10);

    // Ties to even on the 32-bit sum: 5 * 0.5 = 2.5 -> 2, 3 * 0.5 = 1.5 -> 2, -3 * 0.5 -> -2.
    const std::int16_t odd[] = {5, 3, -3};
    std::vector<std::int16_t> g(kSamples, 0);
    std::copy(std::begin(odd), std::end(odd), g.begin());
    mix.Clear();
    mix.AddFrame(g.data(), 1);
    mix.GetResult(out.data(), talkers, 0.5f);
    EXPECT_THAT(std::vector<std::int16_t>(out.begin(), out.begin() + 3), ElementsAre(2, 2, -2));
}

TEST_F(Mixer, EmptyMixIsSilenceAndResultDoesNotClear) {
    std::vector<std::int16_t> f(kSamples, 1234);
    mix.Clear();
    mix.AddFrame(f.data(), 4);
    mix.Clear();  // the stale sum must not show through
    mix.GetResult(out.data(), talkers, 1.0f);
    EXPECT_THAT(out, Each(0));
    EXPECT_TRUE(talkers.Empty());

    mix.AddFrame(f.data(), 5);  // first frame after Clear replaces the old sum
    mix.GetResult(out.data(), talkers, 1.0f);
    // The second GetResult at gain 2 reads the same sum of 1234 again and gives 2468, so reading
    // the result does not reset it.
    mix.GetResult(out.data(), talkers, 2.0f);
    EXPECT_THAT(out, Each(2468));
    EXPECT_EQ(mix.FrameCount, 1);
}

TEST_F(Mixer, ShortFrameIsReadOnlyAsFarAsItGoes) {
    // Exactly sized, so a read past the decoded samples shows under AddressSanitizer.
    std::vector<std::int16_t> decoded(1920, 100), full(kSamples, 10);
    mix.Clear();
    // The three-argument AddFrame takes a sample count; 1920 of 2000 here, as the first frame
    // after Clear, leaves the last 80 sums at zero.
    mix.AddFrame(decoded.data(), 1920, 1);
    mix.GetResult(out.data(), talkers, 1.0f);
    EXPECT_THAT(std::vector<std::int16_t>(out.begin(), out.begin() + 1920), Each(100));
    EXPECT_THAT(std::vector<std::int16_t>(out.begin() + 1920, out.end()), Each(0));

    // As a later frame it leaves the tail of the sum alone.
    mix.Clear();
    mix.AddFrame(full.data(), 1);
    mix.AddFrame(decoded.data(), 1920, 2);
    mix.AddFrame(full.data(), 5000, 3);  // a count beyond SampleCount is clipped to it
    mix.GetResult(out.data(), talkers, 1.0f);
    // 10 + 100 + 10 where the short frame reached, 10 + 10 beyond it.
    EXPECT_EQ(out[0], 120);
    EXPECT_EQ(out[1919], 120);
    EXPECT_EQ(out[1920], 20);
    EXPECT_EQ(out[kSamples - 1], 20);
}

TEST_F(Mixer, PlayerGainScalesEachVoiceBeforeTheSum) {
    // Each voice is scaled (nearest, ties to even, clipped) on its own, then summed, then the
    // speaker gain applies to the sum.
    std::vector<std::int16_t> a(kSamples), b(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        // (i * 7919) % 65536 stays below 65536, so b spans the whole int16 range without overflow,
        // while a's last values wrap past 32767 through the cast.
        a[i] = static_cast<std::int16_t>(i * 33 - 32768);
        b[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    }
    a[0] = 3, a[1] = 5, a[2] = -3, a[3] = 32767, a[4] = -32768;
    struct TCase {
        float gainA, gainB, output;
    };
    const TCase cases[] = {
        {1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f}, {2.0f, 0.0f, 1.0f},  {1.5f, 0.25f, 0.5f},
        {0.0f, 0.0f, 1.0f}, {2.0f, 2.0f, 0.1f}, {0.7f, 1.3f, 3.16f},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.gainA << " " << tc.gainB << " " << tc.output);
        mix.Clear();
        mix.AddFrame(a.data(), kSamples, 3, tc.gainA);
        mix.AddFrame(b.data(), kSamples, 7, tc.gainB);
        mix.GetResult(out.data(), talkers, tc.output);
        int wrong = 0;
        for (int i = 0; i < kSamples; ++i) {
            // The sum of two int16 values is exact in a double, so the reference applies the
            // output gain to the true sum.
            const double sum = Reference(a[i] * static_cast<double>(tc.gainA)) +
                               Reference(b[i] * static_cast<double>(tc.gainB));
            if (out[i] != Reference(sum * tc.output)) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        // A silenced voice is still one of the players heard.
        EXPECT_EQ(talkers.Count(), 2);
        EXPECT_EQ(mix.FrameCount, 2);
    }
    // Ties to even on the single voice: 3 * 0.5 = 1.5 -> 2, 5 * 0.5 = 2.5 -> 2, -1.5 -> -2;
    // 32767 * 2 clips to 32767 before the sum, so the sum cannot exceed it either.
    mix.Clear();
    mix.AddFrame(a.data(), 5, 1, 0.5f);
    mix.GetResult(out.data(), talkers, 1.0f);
    EXPECT_THAT(std::vector<std::int16_t>(out.begin(), out.begin() + 5),
                ElementsAre(2, 2, -2, 16384, -16384));
    mix.Clear();
    mix.AddFrame(a.data(), 5, 1, 2.0f);
    // With gain 2 the small values double and the extremes clip before the sum; the -0.0 voice
    // adds zero, so 0.5 brings back 3, 5 and -3, then 16383.5 -> 16384 and -16384.
    mix.AddFrame(a.data(), 5, 2, -0.0f);
    mix.GetResult(out.data(), talkers, 0.5f);
    EXPECT_THAT(std::vector<std::int16_t>(out.begin(), out.begin() + 5),
                ElementsAre(3, 5, -3, 16384, -16384));
}

// Zero and odd sizes; each output holds one extra element set to -7, so a write past SampleCount
// is caught.
TEST(MixerSizes, OddSampleCountsMixEveryElement) {
    for (int n : {0, 1, 7, 9, 17, 2001}) {
        SCOPED_TRACE(n);
        TmixBuffer mix(n);
        std::vector<std::int16_t> f(static_cast<std::size_t>(n) + 1);
        for (int i = 0; i < n; ++i) f[i] = static_cast<std::int16_t>(i + 1);
        std::vector<std::int16_t> out(static_cast<std::size_t>(n) + 1, -7);
        TPlayerSet talkers;
        mix.Clear();
        mix.AddFrame(f.data(), 1);
        mix.AddFrame(f.data(), 2);
        mix.GetResult(out.data(), talkers, 1.0f);
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 2 * (i + 1)) << i;
        EXPECT_EQ(out[static_cast<std::size_t>(n)], -7);  // nothing written past SampleCount
    }
}

}  // namespace
}  // namespace orvane
