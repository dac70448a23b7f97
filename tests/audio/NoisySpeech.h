#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/Speech.h"

namespace orvane::test {

enum class TNoise { White, Fan };

// Steady noise with a fixed seed, unit RMS. White: flat to 4 kHz. Fan: brown-ish rumble (white
// noise through a leaky integrator, a one-pole low-pass at about 190 Hz and a 20 Hz DC block)
// with a 50 Hz mains hum and its second and third harmonics carrying a third of the power.
inline std::vector<double> MakeNoise(TNoise kind, std::size_t n) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return ((state >> 11) + 0.5) / 9007199254740992.0;
    };
    auto gauss = [&] {
        return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
    };
    std::vector<double> out(n);
    if (kind == TNoise::White) {
        for (auto& v : out) v = gauss();
    } else {
        double brown = 0, low = 0, lastLow = 0, rumbleOut = 0;
        std::vector<double> rumble(n), hum(n);
        for (std::size_t i = 0; i < n; ++i) {
            brown = 0.995 * brown + gauss();
            low += 0.15 * (brown - low);
            // The 20 Hz DC block every sound card input has.
            rumbleOut = low - lastLow + 0.9843 * rumbleOut;
            lastLow = low;
            rumble[i] = rumbleOut;
            const double t = static_cast<double>(i) / 8000;
            hum[i] = std::sin(2 * std::numbers::pi * 50 * t) +
                     0.5 * std::sin(2 * std::numbers::pi * 100 * t + 1) +
                     0.3 * std::sin(2 * std::numbers::pi * 150 * t + 2);
        }
        auto rms = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v) s += x * x;
            return std::sqrt(s / static_cast<double>(v.size()));
        };
        const double r = rms(rumble), h = rms(hum);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::sqrt(2.0 / 3) * rumble[i] / r + std::sqrt(1.0 / 3) * hum[i] / h;
    }
    return out;
}

// Clean speech with long pauses, the same speech mixed with steady noise, and which 160-sample
// segments of it are pauses (the clean signal is silent there).
struct TNoisySpeech {
    static constexpr std::size_t Segment = 160;
    std::vector<std::int16_t> clean, noisy;
    std::vector<bool> pause;  // per segment
};

// Layout: leadIn seconds of noise alone, then the speech fixture twice with pauseSeconds of
// noise after each. snrDb: speech power (over the segments where it is active) to noise power.
inline TNoisySpeech MakeNoisySpeech(TNoise kind, double snrDb, double leadIn = 2.0,
                                    double pauseSeconds = 2.0) {
    const auto speech = LoadSpeech();
    TNoisySpeech r;
    auto silence = [&](double seconds) {
        r.clean.insert(r.clean.end(), static_cast<std::size_t>(seconds * 8000), 0);
    };
    silence(leadIn);
    for (int k = 0; k < 2; ++k) {
        r.clean.insert(r.clean.end(), speech.begin(), speech.end());
        silence(pauseSeconds);
    }
    r.clean.resize(r.clean.size() / 1920 * 1920);  // whole voice frames

    const std::size_t segments = r.clean.size() / TNoisySpeech::Segment;
    double speechPower = 0;
    std::size_t active = 0;
    r.pause.assign(segments, false);
    for (std::size_t s = 0; s < segments; ++s) {
        double e = 0;
        for (std::size_t i = s * TNoisySpeech::Segment; i < (s + 1) * TNoisySpeech::Segment; ++i)
            e += double(r.clean[i]) * r.clean[i];
        e /= TNoisySpeech::Segment;
        // Below -60 dBFS counts as a pause; above -40 dBFS as speech.
        if (e < 32.8 * 32.8) r.pause[s] = true;
        if (e > 328.0 * 328.0) speechPower += e, ++active;
    }
    const double noiseRms =
        std::sqrt(speechPower / static_cast<double>(active)) / std::pow(10.0, snrDb / 20);
    const auto noise = MakeNoise(kind, r.clean.size());
    r.noisy.resize(r.clean.size());
    for (std::size_t i = 0; i < r.clean.size(); ++i)
        r.noisy[i] = static_cast<std::int16_t>(
            std::clamp(std::nearbyint(r.clean[i] + noiseRms * noise[i]), -32768.0, 32767.0));
    return r;
}

// Power of `signal` over the pause segments from sample `from` on, in dB.
inline double PausePowerDb(const TNoisySpeech& ns, const std::vector<std::int16_t>& signal,
                           std::size_t from) {
    double e = 0;
    std::size_t n = 0;
    for (std::size_t s = from / TNoisySpeech::Segment; s < ns.pause.size(); ++s) {
        if (!ns.pause[s]) continue;
        for (std::size_t i = s * TNoisySpeech::Segment; i < (s + 1) * TNoisySpeech::Segment; ++i)
            e += double(signal[i]) * signal[i];
        n += TNoisySpeech::Segment;
    }
    return 10 * std::log10(e / static_cast<double>(std::max<std::size_t>(n, 1)) + 1e-9);
}

}  // namespace orvane::test
