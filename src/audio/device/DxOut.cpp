#include "audio/device/DxOut.h"

#include <utility>

namespace orvane {

TDxOut::TDxOut(const TACMWaveFormat& format, TNotifier notifier, std::int32_t blockSize,
               const std::string& device, TSoundBackend& backend)
    : blockSize_(blockSize) {
    // Only the 18-byte header counts for a ring; there are no codec bytes.
    format_ = MakeWaveFormat(format.FormatTag, format.Channels, format.SamplesPerSecond,
                             format.AverageBytesPerSecond, format.BlockAlign, format.BitsPerSample);
    if (!IsDevicePcmFormat(format_))
        throw ESoundRing(DeviceErrorMessage("SoundRing-Create", TDeviceFault::BadFormat));
    if (blockSize <= 0 || blockSize > (1 << 24))
        throw ESoundRing(DeviceErrorMessage("SoundRing-Create", TDeviceFault::BadParameter));
    soundBuffer_ = std::make_unique<TSoundRing>(
        backend, device, static_cast<int>(format_.SamplesPerSecond),
        4u * static_cast<std::uint32_t>(blockSize), std::move(notifier));
}

bool TDxOut::Playing() const { return soundBuffer_->Playing(); }

void TDxOut::Write(const void* data, std::uint32_t size) {
    if (size == 0)
        SilenceStep();
    else
        WriteStep(static_cast<const std::uint8_t*>(data), size);
}

void TDxOut::Advance(std::uint32_t bytes) {
    writePosition_ = static_cast<std::int32_t>(
        (static_cast<std::uint64_t>(writePosition_) + bytes) % soundBuffer_->Size());
}

bool TDxOut::Zero(std::uint32_t bytes) {
    return soundBuffer_->Write(static_cast<std::uint32_t>(writePosition_), nullptr, bytes);
}

// A region that cannot be written (the device went away, a block larger than the ring) drops
// the block; playback goes on with what the ring holds.
void TDxOut::WriteStep(const std::uint8_t* data, std::uint32_t size) {
    if (size > soundBuffer_->Size()) return;
    const bool playing = Playing();
    if (!playing) {
        const std::uint32_t leadIn = static_cast<std::uint32_t>(blockSize_ / 5);
        if (!Zero(leadIn)) return;
        Advance(leadIn);
    }
    if (!soundBuffer_->Write(static_cast<std::uint32_t>(writePosition_), data, size)) return;
    if (!playing) soundBuffer_->Play();
    Advance(size);
    dataWritten_ = true;
}

void TDxOut::SilenceStep() {
    if (!Playing()) return;
    if (dataWritten_) {
        if (!Zero(static_cast<std::uint32_t>(blockSize_))) return;
        Advance(static_cast<std::uint32_t>(blockSize_));
        dataWritten_ = false;
    } else {
        soundBuffer_->Stop();
        writePosition_ = static_cast<std::int32_t>(soundBuffer_->PlayCursor());
    }
}

void TDxOut::Pump() {
    soundBuffer_->Rearm();
    if (!soundBuffer_->Lost() || reported_) return;
    reported_ = true;
    ReportDeviceLoss<ESoundRing>(OnDeviceError, "SoundRing-Device");
}

}  // namespace orvane
