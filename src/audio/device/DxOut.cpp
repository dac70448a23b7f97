#include "audio/device/DxOut.h"

#include <algorithm>
#include <cstring>

#include "audio/CodecService.h"
#include "audio/device/WaveIn.h"

namespace orvane {

TDxOut::TDxOut(const TACMWaveFormat& format, TNotifier notifier, std::int32_t blockSize,
               const std::string& device, TSoundBackend& backend)
    : blockSize_(blockSize) {
    // Only the 18-byte header counts for a ring; there are no codec bytes.
    format_ = MakeWaveFormat(format.wFormatTag, format.nChannels, format.nSamplesPerSec,
                             format.nAvgBytesPerSec, format.nBlockAlign, format.wBitsPerSample);
    if (!IsDevicePcmFormat(format_))
        throw ESoundRing(DeviceResultMessage("SoundRing-Create", WAVERR_BADFORMAT));
    if (blockSize <= 0 || blockSize > (1 << 24))
        throw ESoundRing(DeviceResultMessage("SoundRing-Create",
                                             static_cast<TDeviceResult>(MMSYSERR_INVALPARAM)));
    soundBuffer_ = std::make_unique<TSoundRing>(
        backend, device, static_cast<int>(format_.nSamplesPerSec),
        4u * static_cast<std::uint32_t>(blockSize), std::move(notifier));
}

bool TDxOut::Playing() const {
    return (soundBuffer_->Status() & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) != 0;
}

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
    std::uint8_t *p1, *p2;
    std::uint32_t l1, l2;
    if (soundBuffer_->Lock(static_cast<std::uint32_t>(writePosition_), bytes, p1, l1, p2, l2) != 0)
        return false;
    if (l1) std::memset(p1, 0, l1);
    if (l2) std::memset(p2, 0, l2);
    soundBuffer_->Unlock(p1, l1, p2, l2);
    return true;
}

// A region that cannot be locked (the device went away, a block larger than the ring) drops
// the block; playback goes on with what the ring holds.
void TDxOut::WriteStep(const std::uint8_t* data, std::uint32_t size) {
    if (size > soundBuffer_->Size()) return;
    const bool playing = Playing();
    if (!playing) {
        const std::uint32_t leadIn = static_cast<std::uint32_t>(blockSize_ / 5);
        if (!Zero(leadIn)) return;
        Advance(leadIn);
    }
    std::uint8_t *p1, *p2;
    std::uint32_t l1, l2;
    if (soundBuffer_->Lock(static_cast<std::uint32_t>(writePosition_), size, p1, l1, p2, l2) != 0)
        return;
    if (l1) std::memcpy(p1, data, l1);
    if (l2) std::memcpy(p2, data + l1, l2);
    soundBuffer_->Unlock(p1, l1, p2, l2);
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
    const std::string message = DeviceResultMessage("SoundRing-Device", MMSYSERR_BADDEVICEID);
    if (OnDeviceError)
        OnDeviceError(message);
    else
        throw ESoundRing(message);
}

}  // namespace orvane
