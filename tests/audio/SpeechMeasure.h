/*
 * Objective speech-quality measures at 8000 Hz that compare a decoded signal with its original.
 * BestLag finds how far the decoded signal trails, and LogSpectralDistance and SegmentalSnr then
 * compare the two with decoded read that many samples later. Both comparisons pick speech by the
 * original's energy alone, average only over the frames or segments they pick, and return 0 when
 * none qualifies.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace orvane::test {

// Delay (0..maxLag samples) of `decoded` behind `original` with the highest normalised
// cross-correlation. A CELP decoder adds a fixed delay of a few samples.
inline int BestLag(const std::vector<std::int16_t>& original,
                   const std::vector<std::int16_t>& decoded, int maxLag) {
    // bestScore starts below -1, the lowest a normalised correlation can reach, so some lag is
    // always chosen; only a strictly higher score replaces it, so ties keep the smaller lag.
    int best = 0;
    double bestScore = -2;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        // The sums cover only the overlap, pairing original[i] with decoded[i + lag].
        for (std::size_t i = 0;
             i + static_cast<std::size_t>(lag) < decoded.size() && i < original.size(); ++i) {
            const double x = original[i], y = decoded[i + static_cast<std::size_t>(lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // The 1e-9 keeps a silent input from dividing by zero; such a lag scores 0.
        const double score = xy / std::sqrt(xx * yy + 1e-9);
        if (score > bestScore) bestScore = score, best = lag;
    }
    return best;
}

// Mean log-spectral distance in dB over the speech frames (within 40 dB of the loudest):
// 256-sample Hann frames, hop 128, bins 1..127 (31 Hz to 3.97 kHz), both spectra floored
// 60 dB below the loudest frame's peak so that near-silent bins do not dominate.
inline double LogSpectralDistance(const std::vector<std::int16_t>& original,
                                  const std::vector<std::int16_t>& decoded, int lag) {
    constexpr int N = 256, Hop = 128, Bins = 128;
    std::vector<double> window(N), cosT(N * Bins), sinT(N * Bins);
    for (int n = 0; n < N; ++n) window[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / N);
    // DFT tables for bins 0..127 of a 256-point transform, 31.25 Hz apart at 8000 Hz, built once
    // per call and reused for every frame.
    for (int k = 0; k < Bins; ++k)
        for (int n = 0; n < N; ++n) {
            cosT[k * N + n] = std::cos(2 * std::numbers::pi * k * n / N);
            sinT[k * N + n] = std::sin(2 * std::numbers::pi * k * n / N);
        }
    auto spectrum = [&](const std::vector<std::int16_t>& s, std::size_t start,
                        std::vector<double>& db) {
        double frame[N];
        for (int n = 0; n < N; ++n) frame[n] = window[n] * s[start + n];
        for (int k = 0; k < Bins; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < N; ++n)
                re += frame[n] * cosT[k * N + n], im -= frame[n] * sinT[k * N + n];
            // The 1e-3 keeps log10 finite: an all-zero frame gives -30 dB in every bin.
            db[k] = 10 * std::log10(re * re + im * im + 1e-3);
        }
    };
    // Frames stop where either signal runs out: 1000 decoded samples at lag 5 allow at most 995.
    const std::size_t length = std::min(
        original.size(), decoded.size() > static_cast<std::size_t>(lag) ? decoded.size() - lag : 0);
    std::vector<std::vector<double>> orig, dec;
    std::vector<double> energy;
    for (std::size_t start = 0; start + N <= length; start += Hop) {
        std::vector<double> a(Bins), b(Bins);
        spectrum(original, start, a);
        spectrum(decoded, start + static_cast<std::size_t>(lag), b);
        double e = 0;
        for (int n = 0; n < N; ++n) e += double(original[start + n]) * original[start + n];
        orig.push_back(a), dec.push_back(b), energy.push_back(10 * std::log10(e + 1));
    }
    const double loudest = *std::max_element(energy.begin(), energy.end());
    double peak = -1e9;
    for (auto& a : orig) peak = std::max(peak, *std::max_element(a.begin(), a.end()));
    const double floorDb = peak - 60;
    double sum = 0;
    int frames = 0;
    for (std::size_t f = 0; f < orig.size(); ++f) {
        // Only frames within 40 dB of the loudest count: with the loudest at 90 dB, a 45 dB frame
        // is skipped.
        if (energy[f] < loudest - 40) continue;
        double d2 = 0;
        for (int k = 1; k < Bins; ++k) {
            const double d = std::max(orig[f][k], floorDb) - std::max(dec[f][k], floorDb);
            d2 += d * d;
        }
        // Each frame contributes the RMS of its dB differences over bins 1..127, with bin 0 left
        // out.
        sum += std::sqrt(d2 / (Bins - 1));
        ++frames;
    }
    return frames ? sum / frames : 0;
}

// Segmental SNR in dB over 160-sample segments with speech, each clamped to -10..35 dB.
inline double SegmentalSnr(const std::vector<std::int16_t>& original,
                           const std::vector<std::int16_t>& decoded, int lag) {
    double sum = 0;
    int segments = 0;
    for (std::size_t start = 0; start + 160 + static_cast<std::size_t>(lag) <= decoded.size() &&
                                start + 160 <= original.size();
         start += 160) {
        double sig = 0, noise = 0;
        for (std::size_t i = start; i < start + 160; ++i) {
            const double x = original[i], e = x - decoded[i + static_cast<std::size_t>(lag)];
            sig += x * x, noise += e * e;
        }
        if (sig < 160.0 * 100 * 100) continue;  // below about -50 dBFS: a pause
        // The clamp keeps one near-perfect segment from outweighing the rest: noise equal to
        // signal gives 0 dB, and a bit-exact match is capped at 35.
        sum += std::clamp(10 * std::log10(sig / (noise + 1e-9)), -10.0, 35.0);
        ++segments;
    }
    return segments ? sum / segments : 0;
}

}  // namespace orvane::test
