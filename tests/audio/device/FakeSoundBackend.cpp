/*
 * Implements the fake sound system. Each stream registers with its backend on construction and
 * removes itself on destruction, so Stream() and StreamCount() see only live streams. Open checks,
 * in order, that the device exists, its forced error and its rate list, then creates a stream.
 * Record and Play push samples through the stream callback in chunks, advancing a sample position
 * that sets each chunk's timestamp. Listing and opening pass a gate that tests can close from
 * another thread.
 */
#include "audio/device/FakeSoundBackend.h"

#include <algorithm>

namespace orvane {

TFakeSoundBackend::TStream::TStream(TFakeSoundBackend& backend, TSoundDirection direction,
                                    std::string device, int rate, TDeviceError startError,
                                    TStreamCallback& callback)
    : backend_(backend),
      direction_(direction),
      device_(std::move(device)),
      rate_(rate),
      startError_(startError),
      callback_(callback) {
    backend_.streams_.push_back(this);
}

TFakeSoundBackend::TStream::~TStream() {
    auto& s = backend_.streams_;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
}

TDeviceError TFakeSoundBackend::TStream::Start() {
    // A forced start error leaves started_ false, so Record and Play later do nothing.
    if (startError_) return startError_;
    started_ = true;
    return {};
}

void TFakeSoundBackend::TStream::Record(const std::vector<std::int16_t>& samples,
                                        std::size_t chunk) {
    if (!started_) return;
    // A chunk size of 0 means all samples go in one call.
    if (chunk == 0) chunk = samples.size();
    for (std::size_t i = 0; i < samples.size(); i += chunk) {
        // The last chunk may be short: 1000 samples in chunks of 160 make six calls of 160 and one
        // of 40.
        const std::size_t n = std::min(chunk, samples.size() - i);
        callback_.Process(samples.data() + i, nullptr, n, Time());
        position_ += n;
        Holds.push_back(callback_.HoldSeconds());
    }
}

std::vector<std::int16_t> TFakeSoundBackend::TStream::Play(std::size_t frames, std::size_t chunk) {
    std::vector<std::int16_t> out(frames, 0);
    // A stream that has not started returns zeros without calling the callback or advancing its
    // position.
    if (!started_) return out;
    if (chunk == 0) chunk = frames;
    for (std::size_t i = 0; i < frames; i += chunk) {
        const std::size_t n = std::min(chunk, frames - i);
        // Playback chunks are stamped with the time they are heard: the stream's time plus
        // Latency.
        callback_.Process(nullptr, out.data() + i, n, Time() + Latency);
        position_ += n;
    }
    return out;
}

// 800 samples at 8000 Hz puts the next chunk 100 ms after Origin.
TSoundClock::time_point TFakeSoundBackend::TStream::Time() const {
    return backend_.Origin +
           std::chrono::duration_cast<TSoundClock::duration>(std::chrono::duration<double>(
               static_cast<double>(position_) / static_cast<double>(rate_)));
}

void TFakeSoundBackend::TStream::Fail() {
    // Clearing started_ makes later Play calls return silence and later Record calls do nothing.
    started_ = false;
    callback_.Failed();
}

TFakeSoundBackend::TFakeSoundBackend(std::vector<TDevice> devices) : devices_(std::move(devices)) {}

TFakeSoundBackend::TFakeSoundBackend()
    : TFakeSoundBackend({{"Fake Microphone", TSoundDirection::Capture, 8000, true, {}, {}, {}},
                         {"Fake Speaker", TSoundDirection::Playback, 8000, true, {}, {}, {}}}) {}

void TFakeSoundBackend::Hold() {
    std::lock_guard g(gateLock_);
    held_ = true;
}

void TFakeSoundBackend::Release() {
    {
        std::lock_guard g(gateLock_);
        held_ = false;
    }
    // The lock is released before notifying, so woken waiters can take it at once.
    gateOpen_.notify_all();
}

int TFakeSoundBackend::Waiting() {
    std::lock_guard g(gateLock_);
    return waiting_;
}

void TFakeSoundBackend::Gate() {
    std::unique_lock g(gateLock_);
    ++waiting_;
    // The predicate guards against spurious wakeups, and waiting_ counts a call while it is parked
    // so tests can see it through Waiting().
    gateOpen_.wait(g, [this] { return !held_; });
    --waiting_;
}

std::vector<TSoundDeviceInfo> TFakeSoundBackend::ListDevices() {
    Gate();
    ++lists_;
    std::vector<TSoundDeviceInfo> list;
    for (const auto& d : devices_)
        list.push_back({d.Name, d.Direction, d.DefaultRate, d.IsDefault, d.Description});
    return list;
}

TFakeSoundBackend::TDevice* TFakeSoundBackend::Device(TSoundDirection direction,
                                                      const std::string& name) {
    for (auto& d : devices_)
        if (d.Direction == direction && (name.empty() ? d.IsDefault : d.Name == name)) return &d;
    return nullptr;
}

TDeviceError TFakeSoundBackend::Open(TSoundDirection direction, const std::string& device, int rate,
                                     TStreamCallback& callback,
                                     std::unique_ptr<TSoundStream>& stream) {
    Gate();
    TDevice* d = Device(direction, device);
    if (!d) return TDeviceFault::NoDevice;
    if (d->OpenError) return d->OpenError;
    // An empty rate list accepts any rate; otherwise a rate that is not listed is refused as
    // BadFormat.
    if (!d->Rates.empty() && std::find(d->Rates.begin(), d->Rates.end(), rate) == d->Rates.end())
        return TDeviceFault::BadFormat;
    // Only successful opens are counted.
    ++opens_;
    stream = std::make_unique<TStream>(*this, direction, d->Name, rate, d->StartError, callback);
    return {};
}

TDeviceError TFakeSoundBackend::DeviceRate(TSoundDirection direction, const std::string& device,
                                           int& rate) {
    TDevice* d = Device(direction, device);
    if (!d) return TDeviceFault::NoDevice;
    rate = d->DefaultRate;
    return {};
}

TFakeSoundBackend::TStream* TFakeSoundBackend::Stream(TSoundDirection direction) {
    // Searching from the back returns the stream opened last.
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
        if ((*it)->Direction() == direction) return *it;
    return nullptr;
}

}  // namespace orvane
