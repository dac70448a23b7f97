/*
 * Runs the single playback device for the output mixer. Open builds the object, opens the device
 * at the mixer's rate, adds a resampler when the device settled on another rate, and starts the
 * stream; result is set only when every step succeeds, and otherwise the error comes back. Each
 * period Process renders the mixer, stamping every piece with when it will be heard. It signals
 * the waker when the mixer's clock crosses the position given to WakeAt, and Failed marks the
 * device lost and signals as well.
 */
#include "audio/device/OutputStream.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace orvane {

namespace {

TSoundClock::duration Seconds(double s) {
    return std::chrono::duration_cast<TSoundClock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

TOutputStream::TOutputStream(TOutputMixer& mixer, TTiming timing, TNotifier notifier)
    : mixer_(mixer), timing_(timing), waker_(std::move(notifier)) {}

TOutputStream::~TOutputStream() { stream_.reset(); }

TDeviceError TOutputStream::Open(TSoundBackend& backend, const std::string& device, TTiming timing,
                                 TOutputMixer& mixer, TNotifier notifier,
                                 std::unique_ptr<TOutputStream>& result) {
    // With nothrow, running out of memory comes back as NoMemory instead of throwing.
    std::unique_ptr<TOutputStream> out(new (std::nothrow)
                                           TOutputStream(mixer, timing, std::move(notifier)));
    if (!out) return TDeviceFault::NoMemory;
    out->device_ = device;
    std::unique_ptr<TSoundStream> stream;
    if (const TDeviceError r = OpenStreamAt(backend, TSoundDirection::Playback, device,
                                            TOutputMixer::Rate, *out, stream, out->deviceRate_))
        return r;
    if (out->deviceRate_ != TOutputMixer::Rate) {
        out->resampler_ = std::make_unique<TResampler>(TOutputMixer::Rate, out->deviceRate_);
        if (!out->resampler_->Valid()) return TDeviceFault::NoMemory;
    }
    out->stream_ = std::move(stream);
    // The device runs from here on: silence while no source has anything.
    if (const TDeviceError r = out->stream_->Start()) return r;
    result = std::move(out);
    return {};
}

void TOutputStream::Process(const std::int16_t*, std::int16_t* out, std::size_t frames,
                            TSoundClock::time_point time) noexcept {
    if (!out) return;
    const std::uint64_t before = mixer_.Clock();
    if (!resampler_) {
        mixer_.Render(out, static_cast<int>(frames), time);
    } else {
        const std::size_t made =
            pull_.Fill(*resampler_, out, frames, [&](std::int16_t* piece, std::size_t count) {
                // A sample pulled now is heard as far after this period's first one as it
                // lies after it in the stream: what the resampler still holds counts.
                const double ahead = static_cast<double>(pulled_) / TOutputMixer::Rate -
                                     static_cast<double>(produced_) / deviceRate_;
                // Example: with 800 samples pulled at 8000 Hz (100 ms) and 4320 produced at 48000
                // Hz (90 ms), ahead is 10 ms, the audio the resampler still holds.
                mixer_.Render(piece, static_cast<int>(count), time + Seconds(ahead));
                pulled_ += count;
                return count;
            });
        std::fill(out + made, out + frames, std::int16_t{0});
        produced_ += frames;
    }
    const std::uint64_t after = mixer_.Clock();
    const std::uint64_t wake = wakeAt_.load(std::memory_order_acquire);
    // Only the period in which the clock crosses the wake position signals; a position already
    // passed stays quiet, and UINT64_MAX is never reached.
    if (before < wake && after >= wake) waker_.Signal();
}

void TOutputStream::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    waker_.Signal();
}

}  // namespace orvane
