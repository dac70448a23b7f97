#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "audio/NoiseSuppressor.h"
#include "audio/NoisySpeech.h"
#include "audio/SpeechMeasure.h"

namespace orvane {
namespace {

// Runs a whole signal through one suppressor in voice frames, as the capture path does.
std::vector<std::int16_t> Denoise(std::vector<std::int16_t> s) {
    TNoiseSuppressor ns;
    for (std::size_t i = 0; i < s.size(); i += 1920)
        ns.Process(s.data() + i, static_cast<int>(std::min<std::size_t>(1920, s.size() - i)));
    return s;
}

// The output shifted back by the suppressor's delay, so that it lines up with the input.
std::vector<std::int16_t> Align(const std::vector<std::int16_t>& out, int lag) {
    std::vector<std::int16_t> a(out.begin() + lag, out.end());
    a.resize(out.size(), 0);
    return a;
}

TEST(NoiseSuppressor, SteadyNoiseDropsInPausesWhileSpeechStaysClose) {
    struct TCase {
        test::TNoise kind;
        const char* name;
    };
    for (const TCase tc : {TCase{test::TNoise::White, "white"}, TCase{test::TNoise::Fan, "fan"}}) {
        SCOPED_TRACE(tc.name);
        // 2 s of noise first: the estimate settles while nobody speaks yet.
        const auto ns = test::MakeNoisySpeech(tc.kind, 10.0);
        const auto out = Denoise(ns.noisy);
        const int lag = test::BestLag(ns.clean, out, 400);
        EXPECT_EQ(lag, TNoiseSuppressor::BlockSamples);
        const auto aligned = Align(out, lag);
        const double drop =
            test::PausePowerDb(ns, ns.noisy, 16000) - test::PausePowerDb(ns, aligned, 16000);
        const double lsdNoisy = test::LogSpectralDistance(ns.clean, ns.noisy, 0);
        const double lsdClean = test::LogSpectralDistance(ns.clean, out, lag);
        std::printf(
            "%s noise at 10 dB SNR: pauses %.1f dB quieter; log-spectral distance to the "
            "clean speech %.2f dB noisy, %.2f dB denoised\n",
            tc.name, drop, lsdNoisy, lsdClean);
        EXPECT_GE(drop, 10.0);
        // The codec's own bar for intelligible speech, and no further from the clean speech than
        // the noisy input was.
        EXPECT_LT(lsdClean, 11.0);
        EXPECT_LT(lsdClean, lsdNoisy + 0.5);
    }
}

TEST(NoiseSuppressor, NoiseDropsFromTheFirstPeriodsAfterTheStart) {
    // A fresh suppressor used to let the first second of noise through while its estimate
    // settled; it now trains on the first block it gets.
    for (const auto kind : {test::TNoise::White, test::TNoise::Fan}) {
        const auto noise = test::MakeNoise(kind, 8000);
        std::vector<std::int16_t> in(noise.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<std::int16_t>(std::lrint(noise[i] * 300));
        const auto out = Denoise(in);
        double ein = 0, eout = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            ein += double(in[i]) * in[i], eout += double(out[i]) * out[i];
        const double drop = 10 * std::log10(ein / eout);
        std::printf("%s noise alone: the first second %.1f dB quieter\n",
                    kind == test::TNoise::White ? "white" : "fan", drop);
        EXPECT_GE(drop, 10.0);
    }
}

TEST(NoiseSuppressor, CleanSpeechAndSilencePassAlmostUnchanged) {
    const auto speech = test::LoadSpeech();
    const auto out = Denoise(speech);
    const int lag = test::BestLag(speech, out, 400);
    const double lsd = test::LogSpectralDistance(speech, out, lag);
    std::printf("clean speech: log-spectral distance %.2f dB\n", lsd);
    EXPECT_LT(lsd, 4.0);

    std::vector<std::int16_t> silence(1920 * 5, 0);
    EXPECT_EQ(Denoise(silence), silence);
}

TEST(NoiseSuppressor, WorksOnWholeBlocksOnlyAndResetStartsAfresh) {
    const auto ns = test::MakeNoisySpeech(test::TNoise::White, 10.0, 0.5, 0.5);
    std::vector<std::int16_t> a(ns.noisy.begin(), ns.noisy.begin() + 1920);

    // A tail shorter than a block stays as it was; a count below one block changes nothing.
    TNoiseSuppressor sup;
    auto b = a;
    sup.Process(b.data(), 170);
    EXPECT_NE(std::vector<std::int16_t>(b.begin(), b.begin() + 160),
              std::vector<std::int16_t>(a.begin(), a.begin() + 160));
    EXPECT_EQ(std::vector<std::int16_t>(b.begin() + 160, b.end()),
              std::vector<std::int16_t>(a.begin() + 160, a.end()));
    auto c = a;
    sup.Process(c.data(), 159);
    sup.Process(c.data(), 0);
    sup.Process(c.data(), -1);
    EXPECT_EQ(c, a);

    // After Reset the same input gives what a fresh suppressor gives.
    for (int k = 0; k < 20; ++k) {
        auto d = ns.noisy;
        sup.Process(d.data(), 1920);
    }
    sup.Reset();
    TNoiseSuppressor fresh;
    auto e = a, f = a;
    sup.Process(e.data(), 1920);
    fresh.Process(f.data(), 1920);
    EXPECT_EQ(e, f);

    // Full-scale square waves come out as samples, not as wrapped-around garbage. A second of
    // quiet background comes first: the suppressor takes what it starts with for noise.
    const std::size_t quiet = 8000;
    std::vector<std::int16_t> square(quiet + 1920 * 4);
    std::uint32_t state = 3;
    for (std::size_t i = 0; i < quiet; ++i) {
        state = state * 1664525u + 1013904223u;
        square[i] = static_cast<std::int16_t>(static_cast<int>(state >> 26) - 32);
    }
    for (std::size_t i = quiet; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 32767 : -32768;
    const auto loud = Denoise(square);
    double e1 = 0, e2 = 0;
    for (std::size_t i = quiet + 1920; i < square.size(); ++i)
        e1 += double(square[i]) * square[i], e2 += double(loud[i]) * loud[i];
    EXPECT_GT(e2, e1 / 4);
}

}  // namespace
}  // namespace orvane
