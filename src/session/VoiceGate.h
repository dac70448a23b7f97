#pragma once

#include <array>
#include <cstdint>

namespace orvane {

// The send side's level, gain and gate for whole voice frames (1920 samples, 240 ms): the
// microphone volume, the boost, the automatic normalization, the voice activation threshold
// with its hang time, push-to-talk and mute. A plain class used by one thread; the capture
// pipeline runs it on each frame it completes.
class TVoiceGate {
  public:
    // Frames sent after the last loud one: the loud one and three more (720 ms).
    static constexpr std::int32_t DefaultHangFrames = 4;

    // 0 <= x <= 2: InputGain := 10^(x - 1) (0.1 .. 10); anything else leaves it.
    void SetInputVolume(double x);
    // |v|, at most 32767 (16-bit samples).
    void SetActivationLevel(std::int32_t v);
    // Switching mode ends a running hang time at once.
    void SetPushToTalk(bool enabled);
    // Level := half the distance between the frame's extremes, both starting at 0.
    void MeasureLevel(const std::int16_t* samples, int count);
    bool VoiceDetected() const { return Level > ActivationLevel; }
    bool IsSilent(bool muted, bool keyDown);
    // Only for frames that pass the gate while normalizing: 13000 / the average of the last
    // eight sent levels (an average of 0 counts as 10).
    double NormalizationGain();
    // NormalizationGain while normalizing, else InputGain (x 10 with the boost).
    double ScaleFactor();

    // One frame: measures it, asks the gate and, when it is to be sent, scales `count` samples
    // into `out` with ScaleFactor (rounded to nearest, clipped). Returns whether it is sent;
    // `out` is untouched otherwise.
    bool Process(const std::int16_t* samples, int count, bool muted, bool keyDown,
                 std::int16_t* out);
    // A new session: the hang time and the level history start again.
    void Restart();

    double InputGain = 1.0;
    std::array<std::uint16_t, 8> LevelHistory{13000, 13000, 13000, 13000,
                                              13000, 13000, 13000, 13000};
    std::uint16_t Level = 0;
    bool Normalize = false;
    bool Boost = false;
    std::int32_t HangCount = 0;
    std::int32_t HangFrames = DefaultHangFrames;
    std::int32_t ActivationLevel = 0;
    bool PushToTalk = false;
};

}  // namespace orvane
