#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/SoundClock.h"
#include "audio/SpscRing.h"

namespace orvane {

// What the speaker played, with when it was heard: the far end an echo canceller subtracts from
// what the microphone picks up. The output device's callback hands over every period it plays
// (after volume and mute, exactly what goes to the device) with the time its first sample is
// heard; the capture side asks, for each captured period, for what was heard at the moments it
// was recorded. Since the output writes ahead of the device and the capture reads behind it,
// whatever sound can reach the microphone has been handed over before the microphone's period
// is asked for.
//
// One writer thread (the output callback) and one reader thread (the capture side). Played
// never waits, locks or allocates: a period that finds no room (nobody reads) is dropped and
// counted. The reader moves what was played into a history of its own, placed by time.
class TEchoReference {
  public:
    static constexpr int Rate = 8000;
    // The history the reader can look back on, in samples (2 s).
    static constexpr std::size_t HistorySamples = 16384;
    // Periods whose times differ from back to back by no more than this (in samples, 100 ms)
    // are taken as back to back: the stamps of a sound server jitter, by tens of milliseconds
    // on a loaded machine, while the samples it plays follow on without a gap.
    static constexpr std::int64_t Slack = 800;

    TEchoReference();
    TEchoReference(const TEchoReference&) = delete;
    TEchoReference& operator=(const TEchoReference&) = delete;

    // Writer: `count` samples at Rate, the first of them heard at `time`.
    void Played(const std::int16_t* samples, std::size_t count,
                TSoundClock::time_point time) noexcept;
    // Periods dropped because the reader fell behind.
    std::uint64_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

    // Reader: fills `count` samples with what was heard from `time` on; silence where nothing
    // was played (before the first period, in a gap, beyond what was handed over, or too long
    // ago). Returns how many samples came from played sound.
    std::size_t Read(std::int16_t* out, std::size_t count, TSoundClock::time_point time);
    // Reader: forgets the history (a new output device or a new session).
    void Reset();

  private:
    struct TPeriod {
        std::int64_t TimeNs = 0;
        std::uint32_t Count = 0;
    };

    // Reader: moves the periods handed over into the history.
    void Take();
    std::int64_t PositionOf(std::int64_t timeNs) const;
    void Place(const std::int16_t* samples, std::size_t count, std::int64_t position);

    TSpscRing<std::int16_t> samples_;
    TSpscRing<TPeriod> periods_;
    std::atomic<std::uint64_t> dropped_{0};

    // The reader's side.
    std::vector<std::int16_t> history_;
    bool started_ = false;
    std::int64_t originNs_ = 0;  // the time of position 0
    std::int64_t end_ = 0;       // position after the last sample placed
    std::vector<std::int16_t> scratch_;
};

}  // namespace orvane
