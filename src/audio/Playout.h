#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/OutputMixer.h"
#include "audio/SpscRing.h"
#include "session/Mix.h"
#include "session/Types.h"
#include "session/VoiceFeed.h"

namespace orvane {

// Turns one speaker's coded 240 ms frames into PCM. Decode starts from a fresh state for each
// frame, as the sender encodes it; Conceal continues from the state the last frame left and
// makes up a frame in its place (the codec's packet-loss concealment).
class TFrameDecoder {
  public:
    static constexpr int FrameSamples = 1920;
    virtual ~TFrameDecoder() = default;
    // payload holds size bytes of one coded frame; pcm receives FrameSamples samples.
    virtual void Decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm) = 0;
    virtual void Conceal(std::int16_t* pcm) = 0;
};

using TFrameDecoderFactory = std::function<std::unique_ptr<TFrameDecoder>()>;

// The recent arrival jitter of one speaker and the playout delay it asks for. Each sample is
// how much later than the earliest frame of its talk spurt (measured against the 240 ms
// cadence) a frame arrived; the target is a high percentile of the last Window samples plus a
// margin, so it follows the network up at once and back down as calm samples push the rough
// ones out of the window.
class TJitterEstimate {
  public:
    static constexpr int Window = 32;
    static constexpr double Percentile = 0.9;
    static constexpr std::int64_t Margin = 160;         // samples: 20 ms
    static constexpr std::int64_t InitialTarget = 480;  // 60 ms until something is measured
    static constexpr std::int64_t MaxTarget = 8000;     // 1 s

    void Add(std::int64_t deviation);
    // Playout delay in samples for the speaker's next frames.
    std::int64_t Target() const { return target_; }
    int Count() const { return count_; }
    void Reset() {
        count_ = next_ = 0;
        target_ = InitialTarget;
    }

  private:
    std::int64_t Compute() const;
    std::int64_t target_ = InitialTarget;
    std::array<std::int64_t, Window> samples_{};
    int count_ = 0;
    int next_ = 0;
};

// One speaker's low-delay playout: frames filed by sequence number as they arrive and played
// on the mixer's sample clock, each at a fixed distance (the playout delay) behind the earliest
// moment it could have arrived. All times are positions on that clock, in samples at 8000 Hz.
//
// A talk spurt starts with the first frame that arrives while the speaker is idle: it plays
// Target() samples after its arrival, and every later frame of the spurt follows at 240 ms
// steps (sequence numbers are compared modulo 2^32, so a wrap does not interrupt anything). A
// missing frame is concealed by the decoder, at most MaxConcealed in a row, then silence;
// once nothing more is queued the spurt ends and the speaker is idle. A frame whose turn has
// already passed is dropped and makes the delay grow by what it lacked, at the next frame
// boundary; a frame that arrives while its own turn is being concealed is played from there
// (the concealment played so far is the growth). Beyond the target the delay shrinks in quiet
// samples, ShrinkStep at a time. Duplicates, frames WindowFrames or more ahead of the one
// playing, and stragglers of the spurt before are dropped.
class TSpeakerPlayout {
  public:
    static constexpr int FrameSamples = TFrameDecoder::FrameSamples;
    static constexpr int WindowFrames = 16;
    static constexpr int MaxConcealed = 2;
    static constexpr int PayloadBytes = 144;
    static constexpr std::int64_t ShrinkStep = 40;  // 5 ms
    static constexpr int QuietLevel = 600;

    enum class TSource : std::uint8_t { None, Frame, Concealed, Silence };

    explicit TSpeakerPlayout(TFrameDecoder& decoder) : decoder_(decoder) {}

    // A frame that arrived at `arrival` (not after `now`, the clock of the next sample).
    // Returns false when it was dropped.
    bool Arrive(std::uint32_t sequence, const std::uint8_t* payload, std::size_t size,
                std::int64_t arrival, std::int64_t now);
    // Writes count samples for the clock positions from `now` on; returns true when any of them
    // came from a received frame (the speaker is heard).
    bool Render(std::int16_t* out, int count, std::int64_t now);

    bool Playing() const { return playing_; }
    // The current playout delay, or the target while idle; in samples.
    std::int64_t Delay() const { return playing_ ? anchorTime_ - transitMin_ : jitter_.Target(); }
    const TJitterEstimate& Jitter() const { return jitter_; }
    // What the sample at the last rendered position came from.
    TSource LastSource() const { return source_; }
    int Queued() const;
    void Reset();

  private:
    struct TSlot {
        bool Present = false;
        std::uint32_t Sequence = 0;
        std::int64_t Arrival = 0;
        std::uint16_t Size = 0;
        std::array<std::uint8_t, PayloadBytes> Payload{};
    };

    // Frame index (from the anchor) of a sequence number.
    std::int64_t IndexOf(std::uint32_t sequence) const {
        return static_cast<std::int32_t>(sequence - anchorSeq_);
    }
    std::int64_t StartOf(std::int64_t index) const { return anchorTime_ + index * FrameSamples; }
    TSlot& SlotOf(std::uint32_t sequence) { return slots_[sequence % WindowFrames]; }
    void Begin(std::uint32_t sequence, std::int64_t arrival);
    void Measure(std::int64_t index, std::int64_t arrival);
    // Loads the frame of `index` as the one playing; false when the spurt has ended.
    bool Enter(std::int64_t index);
    bool QueuedAfter(std::int64_t index) const;
    void Shrink(std::int64_t now, int count);

    TFrameDecoder& decoder_;
    TJitterEstimate jitter_;
    std::array<TSlot, WindowFrames> slots_{};
    std::array<std::int16_t, FrameSamples> pcm_{};
    bool playing_ = false;
    std::uint32_t anchorSeq_ = 0;
    std::int64_t anchorTime_ = 0;
    std::int64_t transitMin_ = 0;
    std::int64_t gapUntil_ = 0;  // silence before this position (lead-in, growth)
    std::int64_t current_ = -1;  // index of the frame in pcm_, -1 before the first
    TSource currentSource_ = TSource::None;
    TSource source_ = TSource::None;
    int concealed_ = 0;
    std::int64_t growBy_ = 0;
    bool hasLast_ = false;
    std::uint32_t lastSeq_ = 0;  // the last frame entered, for stragglers after the spurt
};

// Mixes every speaker's playout on one sample clock, advanced by Render. Single-threaded: the
// caller keeps every call on one thread (TLowDelayPlayout below puts it on the device's).
// Mixing keeps the session mixer's rules: each speaker scaled by the listener's gain for that
// player (nearest, ties to even, clipped), summed in 32 bits, the sum scaled by the output
// gain and clipped; a muted player (gain 0) is neither heard nor shown as talking.
class TPlayoutMixer {
  public:
    static constexpr int ChunkSamples = 80;  // 10 ms: the clock advances in these steps

    explicit TPlayoutMixer(TFrameDecoderFactory factory);

    // The clock position of the next sample Render writes.
    std::int64_t Clock() const { return clock_ - (carryCount_ - carryStart_); }

    // Makes the speaker's state and decoder (the only allocation), if not made before.
    void Prepare(PlayerId player);
    void Open(PlayerId player);
    void Close(PlayerId player);
    void CloseAll();
    bool IsOpen(PlayerId player) const { return open_.Contains(player); }
    // The open speakers, in the order they were opened.
    const PlayerId* OpenList() const { return openList_.data(); }
    int OpenCount() const { return openCount_; }
    // A voice frame of an open speaker; arrival is a clock position, at most Clock().
    bool Arrive(PlayerId player, std::uint32_t sequence, const std::uint8_t* payload,
                std::size_t size, std::int64_t arrival);
    void Render(std::int16_t* out, int count);

    void SetPlayerGain(PlayerId player, float gain) { gains_[player] = gain; }
    void SetOutputGain(float gain) { outputGain_ = gain; }

    // Players heard (from received frames) since the last call.
    TPlayerSet TakeTalking();
    // The largest playout delay of the speakers in a talk spurt, else the last one seen; ms.
    int DelayMs() const { return delayMs_; }
    TSpeakerPlayout* Speaker(PlayerId player) { return speakers_[player].get(); }

  private:
    void RenderChunk();

    TFrameDecoderFactory factory_;
    std::array<std::unique_ptr<TFrameDecoder>, 256> decoders_;
    std::array<std::unique_ptr<TSpeakerPlayout>, 256> speakers_;
    std::array<float, 256> gains_;
    float outputGain_ = 1.0f;
    TPlayerSet open_;
    std::array<PlayerId, 256> openList_{};
    int openCount_ = 0;
    TPlayerSet talking_;
    TmixBuffer mix_{ChunkSamples};
    std::array<std::int16_t, ChunkSamples> speakerOut_{};
    std::array<std::int16_t, ChunkSamples> carry_{};
    int carryStart_ = 0;
    int carryCount_ = 0;
    std::int64_t clock_ = 0;  // position after the last chunk rendered
    int delayMs_ = 0;
};

// The mixer fed from other threads: the datagram reader delivers frames, the owner opens and
// closes speakers and sets gains, and the playback device's callback renders. Producers queue
// what they hand over (a short lock among producers only); the callback takes it all at the
// start of each render without waiting for anyone. A frame's arrival on the sample clock is
// the first position the render that takes it can play: what the playout must wait for is when
// a frame becomes playable, and the device's period is part of that wait. (Placing it earlier,
// at the moment it came off the network, let the playout aim for turns that had already been
// rendered by the time the frame was taken: a third of the frames were concealed and then
// decoded again on a clean network.) Speakers and their decoders are made on the owner's
// thread at Open, so the callback never allocates. It is a source of the output mixer: the
// speaker's mute is the mixer's.
class TLowDelayPlayout : public TVoiceFeed, public TOutputSource {
  public:
    explicit TLowDelayPlayout(TFrameDecoderFactory factory);
    ~TLowDelayPlayout() override;

    // Producer side (any thread).
    void Open(PlayerId player) override;
    void Close(PlayerId player) override;
    void CloseAll() override;
    void Deliver(PlayerId player, std::uint32_t sequence, const std::uint8_t* payload,
                 std::size_t size) override;
    void SetPlayerGain(PlayerId player, float gain) override { gains_[player].store(gain); }
    void SetOutputGain(float gain) override { outputGain_.store(gain); }

    // Consumer side: the output device's thread.
    void Render(std::int16_t* out, int count) noexcept;
    bool Render(std::int16_t* out, int count, TSoundClock::time_point) noexcept override {
        Render(out, count);
        return true;
    }

    // Owner side.
    TPlayerSet TakeTalking() override;
    int DelayMs() const { return delayMs_.load(std::memory_order_relaxed); }
    // Renders so far (each a wake-up of the device thread).
    std::uint64_t Renders() const { return renders_.load(std::memory_order_relaxed); }

  private:
    enum class TKind : std::uint8_t { Open, Close, CloseAll, Frame };
    struct TRecord {
        TKind Kind = TKind::Frame;
        PlayerId Player = 0;
        std::uint16_t Size = 0;
        std::uint32_t Sequence = 0;
        std::array<std::uint8_t, TSpeakerPlayout::PayloadBytes> Payload{};
    };

    void Push(const TRecord& record);

    std::mutex producers_;
    std::unique_ptr<TPlayoutMixer> mixer_;
    TSpscRing<TRecord> queue_;
    std::array<std::atomic<float>, 256> gains_;
    std::atomic<float> outputGain_{1.0f};
    std::array<std::atomic<std::uint64_t>, 4> talking_{};
    std::atomic<int> delayMs_{0};
    std::atomic<std::uint64_t> renders_{0};
};

}  // namespace orvane
