/*
 * Splits incoming capture samples into 160-sample blocks and stamps each block's start time. Each
 * full block goes through the echo canceller and noise suppressor in EndBlock. Blocks are gathered
 * into a frame, and EndFrame runs the frame through the gate and hands it to the sink. Controls
 * from the owner's thread are atomics, read once per block or frame. Change counters let the
 * processing side act once per change. ProcessFrame drives the same path for one file frame with a
 * local sink.
 */
#include "audio/CapturePipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/EchoCanceller.h"
#include "audio/EchoReference.h"
#include "audio/NoiseSuppressor.h"
#include "session/VoiceSettings.h"

namespace orvane {

TCapturePipeline::TCapturePipeline()
    : TCapturePipeline(std::make_unique<TEchoCanceller>(), std::make_unique<TNoiseSuppressor>()) {}

TCapturePipeline::TCapturePipeline(std::unique_ptr<TCaptureStage> canceller,
                                   std::unique_ptr<TCaptureStage> suppressor)
    : canceller_(std::move(canceller)), suppressor_(std::move(suppressor)) {}

TCapturePipeline::~TCapturePipeline() = default;

void TCapturePipeline::SetInputVolume(double x) {
    // Values out of range are ignored. Examples: x = 1 gives 10^0 = 1.0, x = 2 gives 10, and x = 0
    // gives 0.1.
    if (x >= 0.0 && x <= 2.0) inputGain_.store(std::pow(10.0, x - 1.0));
}

void TCapturePipeline::SetActivationLevel(std::int32_t v) {
    // In 64 bits: the magnitude of the most negative 32-bit value does not fit in 32.
    const std::int64_t a = std::llabs(static_cast<std::int64_t>(v));
    // Example: v = -40000 gives 40000, which is clamped to 32767.
    activation_.store(static_cast<std::int32_t>(std::min<std::int64_t>(a, 32767)));
}

void TCapturePipeline::SetPushToTalk(bool on) {
    pushToTalk_.store(on);
    // EndFrame reacts to the counter, not the flag, so even setting the same mode again reaches
    // the gate's SetPushToTalk.
    pushToTalkChanges_.fetch_add(1);
}

void TCapturePipeline::Apply(const TVoiceSettings& settings) {
    SetInputVolume(VolumeFromPosition(settings.InputVolume));
    SetNormalize(settings.Normalize);
    SetBoost(settings.Boost);
    SetActivationLevel(ActivationThreshold(settings.Activation, 16));
    SetPushToTalk(settings.PushToTalk);
}

void TCapturePipeline::Reset() {
    if (canceller_) canceller_->Restart();
    if (suppressor_) suppressor_->Restart();
    if (reference_) reference_->Reset();
    blockFill_ = 0;
    frameFill_ = 0;
    // With timed_ false, the next block takes its stamp as it is instead of following on from an
    // old block.
    timed_ = false;
}

void TCapturePipeline::Process(const std::int16_t* samples, std::size_t count,
                               TSoundClock::time_point time, TCapturedFrameSink& sink) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (blockFill_ == 0) {
            // A block's time is the period's stamp plus its first sample's offset. For example, i
            // = 80 at 8000 Hz adds 10 ms.
            const auto offset =
                std::chrono::nanoseconds(static_cast<std::int64_t>(i) * 1'000'000'000 / Rate);
            const auto stamped = time + std::chrono::duration_cast<TSoundClock::duration>(offset);
            // next is where this block starts if it follows on from the last one:
            // BlockMicroseconds is 160 * 1e6 / 8000 = 20000.
            const auto next = blockTime_ + std::chrono::duration_cast<TSoundClock::duration>(
                                               std::chrono::microseconds(BlockMicroseconds));
            const auto off = stamped - next;
            // A first block, or an offset beyond TimeSlack either way, resets the timing to the
            // raw stamp and restarts the mean.
            if (!timed_ || off > TimeSlack || off < -TimeSlack) {
                blockTime_ = stamped;
                timedBlocks_ = 1;
                meanOffNs_ = 0;
            } else {
                // The blocks follow on sample by sample; the mean of the stamps' differences
                // (over the blocks so far, at most TimeSmoothing) moves them only in whole
                // samples once it is TimeStep off: the clocks' drift.
                timedBlocks_ = std::min(timedBlocks_ + 1, TimeSmoothing);
                const double offNs = static_cast<double>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(off).count());
                // This is a running mean whose divisor grows up to TimeSmoothing and then stays.
                // From then on, each new offset moves it by 1/1024 of its difference.
                meanOffNs_ += (offNs - meanOffNs_) / timedBlocks_;
                blockTime_ = next;
                const double step = std::chrono::duration<double, std::nano>(TimeStep).count();
                if (std::abs(meanOffNs_) >= step) {
                    // Worked example: a mean of +1.2 ms gives 1.2e6 * 8000 / 1e9 = 9.6, rounded to
                    // 10 samples. That is a shift of 1.25 ms, and the mean keeps the -0.05 ms left
                    // over.
                    const double samples = std::nearbyint(meanOffNs_ * Rate / 1e9);
                    const auto shift = std::chrono::nanoseconds(static_cast<std::int64_t>(samples) *
                                                                1'000'000'000 / Rate);
                    blockTime_ += std::chrono::duration_cast<TSoundClock::duration>(shift);
                    meanOffNs_ -= static_cast<double>(shift.count());
                }
            }
            timed_ = true;
        }
        block_[static_cast<std::size_t>(blockFill_++)] = samples[i];
        // A full block is processed and appended to the frame. 1920 is 12 blocks of 160, so
        // frameFill_ lands exactly on FrameSamples.
        if (blockFill_ < BlockSamples) continue;
        blockFill_ = 0;
        EndBlock();
        std::copy(block_.begin(), block_.end(), frame_.begin() + frameFill_);
        frameFill_ += BlockSamples;
        if (frameFill_ == FrameSamples) {
            frameFill_ = 0;
            EndFrame(sink);
        }
    }
}

void TCapturePipeline::EndBlock() noexcept {
    // A stage switched on starts afresh, as a new one would.
    const bool cancel = canceller_ && reference_ && echoCancel_.load(std::memory_order_relaxed);
    if (cancel && !cancelling_) canceller_->Restart();
    cancelling_ = cancel;
    const bool suppress = suppressor_ && denoise_.load(std::memory_order_relaxed);
    if (suppress && !suppressing_) suppressor_->Restart();
    suppressing_ = suppress;

    // This is cleared every block, so the suppressor gets silence as its reference when cancelling
    // is off.
    referenceBlock_.fill(0);
    if (cancel) {
        reference_->Read(
            referenceBlock_.data(), referenceBlock_.size(),
            blockTime_ + std::chrono::duration_cast<TSoundClock::duration>(ReferenceLead));
        canceller_->Process(block_.data(), referenceBlock_.data());
    }
    if (suppress) suppressor_->Process(block_.data(), referenceBlock_.data());
}

void TCapturePipeline::EndFrame(TCapturedFrameSink& sink) noexcept {
    const std::uint32_t restart = restart_.load();
    // Each Restart() bumps the counter. Any difference, however many calls it spans, restarts the
    // gate once.
    if (restart != restartSeen_) {
        restartSeen_ = restart;
        gate_.Restart();
    }
    // The controls are copied into the gate once per frame, so a change applies from the next
    // frame.
    gate_.InputGain = inputGain_.load(std::memory_order_relaxed);
    gate_.ActivationLevel = activation_.load(std::memory_order_relaxed);
    gate_.Normalize = normalize_.load(std::memory_order_relaxed);
    gate_.Boost = boost_.load(std::memory_order_relaxed);
    const std::uint32_t changes = pushToTalkChanges_.load();
    if (changes != pushToTalkSeen_) {
        pushToTalkSeen_ = changes;
        gate_.SetPushToTalk(pushToTalk_.load());
    }
    TCapturedFrame frame;
    frame.Sent =
        gate_.Process(frame_.data(), FrameSamples, muted_.load(), keyDown_.load(), scaled_.data());
    frame.Level = gate_.Level;
    // A sent frame carries the gated, scaled copy. Otherwise the sink sees the processed samples
    // before the gate.
    frame.Samples = frame.Sent ? scaled_.data() : frame_.data();
    frame.Count = FrameSamples;
    sink.FrameDone(frame);
}

TCapturedFrame TCapturePipeline::ProcessFrame(const std::int16_t* samples, int count) {
    // This local sink copies the completed frame into last_, which is why the returned frame stays
    // valid until the next call.
    struct TKeep final : TCapturedFrameSink {
        TCapturedFrame* Last;
        bool Done = false;
        void FrameDone(const TCapturedFrame& f) noexcept override {
            *Last = f;
            Done = true;
        }
    } keep;
    keep.Last = &last_;
    // A frame from a file starts a frame of its own.
    blockFill_ = 0;
    frameFill_ = 0;
    timed_ = false;
    // A negative count is treated as 0 and a larger one is cut to one frame, so at most one frame
    // completes here.
    const int n = std::clamp(count, 0, FrameSamples);
    Process(samples, static_cast<std::size_t>(n), TSoundClock::now(), keep);
    if (n < FrameSamples) {
        // A short block: the samples it has, then silence.
        static constexpr std::array<std::int16_t, FrameSamples> silence{};
        Process(silence.data(), static_cast<std::size_t>(FrameSamples - n), TSoundClock::now(),
                keep);
    }
    // If no frame completed, the caller gets an empty frame rather than the previous one.
    if (!keep.Done) last_ = {};
    return last_;
}

}  // namespace orvane
