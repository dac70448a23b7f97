#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/CuePlayer.h"
#include "audio/OutputMixer.h"

namespace orvane {

// The program's short sounds, one per kind of moment it tells the user about by ear.
enum class TCue { Join, Leave, Moved, Muted, Unmuted, TalkOn, TalkOff, Lost, Back };
constexpr int CueCount = 9;

// Its file in the sounds folder ("join.wav").
const char* CueFileName(TCue cue);

// Reads every cue from `folder`, in TCue's order. One that cannot be used stays empty (its
// moment is silent) and `problems` gets a line saying which file and why.
std::vector<std::vector<std::int16_t>> LoadCueSounds(const std::string& folder,
                                                     std::vector<std::string>* problems);

// The cues as a source of the output mixer, so they are heard (and reach the echo reference)
// like everything else the speaker plays, at their own volume.
class TCueSource : public TOutputSource {
  public:
    explicit TCueSource(std::vector<std::vector<std::int16_t>> sounds)
        : player_(std::move(sounds)) {}

    // Owner.
    void Play(TCue cue) noexcept {
        played_.fetch_add(1, std::memory_order_acq_rel);
        player_.Play(static_cast<int>(cue));
    }
    // 0 (silent) to 1 (as recorded).
    void SetVolume(float volume) noexcept { player_.SetVolume(volume); }
    // Owner: whether a cue plays or waits to (the output must stay open that long). A cue asked
    // for counts until a render after it found nothing more to play.
    bool Busy() const noexcept {
        return played_.load(std::memory_order_acquire) != idleAt_.load(std::memory_order_acquire);
    }

    bool Render(std::int16_t* out, int count, TSoundClock::time_point time) noexcept override;

  private:
    TCuePlayer player_;
    std::atomic<std::uint64_t> played_{0};  // cues asked for
    std::atomic<std::uint64_t> idleAt_{0};  // of them, played to the end
};

}  // namespace orvane
