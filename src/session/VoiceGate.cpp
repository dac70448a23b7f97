/*
 * Runs each frame through measurement, gate and gain in that order. Process measures first because
 * IsSilent reads Level, and it asks for ScaleFactor only for a sent frame, so the normalization
 * history holds only sent levels.
 */
#include "session/VoiceGate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "session/Mix.h"

namespace orvane {

void TVoiceGate::SetInputVolume(double x) {
    // x = 1 gives 1.0 and x = 0.5 gives about 0.32. A NaN fails both tests and changes nothing.
    if (x >= 0.0 && x <= 2.0) InputGain = std::pow(10.0, x - 1.0);
}

void TVoiceGate::SetActivationLevel(std::int32_t v) {
    // In 64 bits: the magnitude of the most negative 32-bit value does not fit in 32.
    const std::int64_t a = std::llabs(static_cast<std::int64_t>(v));
    // Both -40000 and -2147483648 give 32767.
    ActivationLevel = static_cast<std::int32_t>(std::min<std::int64_t>(a, 32767));
}

void TVoiceGate::SetPushToTalk(bool enabled) {
    PushToTalk = enabled;
    HangCount = 0;
}

void TVoiceGate::MeasureLevel(const std::int16_t* samples, int count) {
    // Both extremes start at 0, so an all-positive frame still measures from 0.
    int hi = 0, lo = 0;
    for (int i = 0; i < count; ++i) {
        hi = std::max<int>(hi, samples[i]);
        lo = std::min<int>(lo, samples[i]);
    }
    // {-1000, 500} gives 750, and {100, 300} gives 150.
    Level = static_cast<std::uint16_t>((hi - lo) / 2);
}

bool TVoiceGate::IsSilent(bool muted, bool keyDown) {
    // The countdown runs every frame, push-to-talk included, but only a loud frame refills it.
    // With HangFrames 4, a loud frame and the three after it are sent, and the fifth is silent.
    if (HangCount > 0) --HangCount;
    if (PushToTalk) return keyDown ? muted : true;
    if (VoiceDetected()) HangCount = HangFrames;
    return HangCount == 0 ? true : muted;
}

double TVoiceGate::NormalizationGain() {
    std::copy_backward(LevelHistory.begin(), LevelHistory.end() - 1, LevelHistory.end());
    LevelHistory[0] = Level;
    std::uint32_t sum = 0;
    for (std::uint16_t l : LevelHistory) sum += l;
    std::uint32_t avg = sum / 8;
    if (avg == 0) avg = 10;
    // A history of all 13000 gives 1.0, and a silent one gives 1300.
    return 13000.0 / avg;
}

double TVoiceGate::ScaleFactor() {
    if (Normalize) return NormalizationGain();
    return Boost ? InputGain * 10.0 : InputGain;
}

bool TVoiceGate::Process(const std::int16_t* samples, int count, bool muted, bool keyDown,
                         std::int16_t* out) {
    MeasureLevel(samples, count);
    if (IsSilent(muted, keyDown)) return false;
    ScaleSamples(samples, out, count, static_cast<float>(ScaleFactor()));
    return true;
}

void TVoiceGate::Restart() {
    HangCount = 0;
    Level = 0;
    LevelHistory.fill(13000);
}

}  // namespace orvane
