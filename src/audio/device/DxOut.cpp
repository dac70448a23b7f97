#include "audio/device/DxOut.h"

#include <cstring>
#include <vector>

#include "audio/SoundTexts.h"
#include "audio/device/DeviceError.h"

namespace orvane {

namespace {

std::uint32_t RingSamples(int rate, std::int32_t blockSize) {
    const char* step = SoundText(TSoundText::RingCreate).data();
    if (rate != TOutputMixer::Rate)
        throw ESoundRing(DeviceErrorMessage(step, TDeviceFault::BadFormat));
    // Whole samples, and four blocks within the largest ring.
    if (blockSize <= 0 || blockSize % 2 != 0 || blockSize > (1 << 24))
        throw ESoundRing(DeviceErrorMessage(step, TDeviceFault::BadParameter));
    return 4u * static_cast<std::uint32_t>(blockSize) / 2;
}

}  // namespace

TDxOut::TDxOut(int rate, std::int32_t blockSize)
    : blockSize_(blockSize), ring_(RingSamples(rate, blockSize)) {}

void TDxOut::Write(const void* data, std::uint32_t size) {
    if (size / 2 == 0) {
        SilenceStep();
        return;
    }
    // The loop's frames are aligned; any other block is copied so that it reads as samples.
    std::vector<std::int16_t> copy;
    const auto* samples = static_cast<const std::int16_t*>(data);
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::int16_t) != 0) {
        copy.resize(size / 2);
        std::memcpy(copy.data(), data, copy.size() * 2);
        samples = copy.data();
    }
    WriteStep(samples, size / 2);
}

void TDxOut::Advance(std::uint32_t samples) {
    writePosition_ = static_cast<std::int32_t>((std::uint64_t{At()} + samples) % ring_.Size() * 2);
}

bool TDxOut::Zero(std::uint32_t samples) { return ring_.Write(At(), nullptr, samples); }

// A region that cannot be written (a block larger than the ring, an output that does not take
// the writes) drops the block; playback goes on with what the ring holds.
void TDxOut::WriteStep(const std::int16_t* data, std::uint32_t samples) {
    if (samples > ring_.Size()) return;
    const bool playing = Playing();
    if (!playing) {
        const std::uint32_t leadIn = static_cast<std::uint32_t>(blockSize_ / 5) / 2;
        if (!Zero(leadIn)) return;
        Advance(leadIn);
    }
    if (!ring_.Write(At(), data, samples)) return;
    if (!playing) ring_.Play();
    Advance(samples);
    dataWritten_ = true;
}

void TDxOut::SilenceStep() {
    if (!Playing()) return;
    if (dataWritten_) {
        if (!Zero(static_cast<std::uint32_t>(blockSize_) / 2)) return;
        Advance(static_cast<std::uint32_t>(blockSize_) / 2);
        dataWritten_ = false;
    } else {
        ring_.Stop();
        writePosition_ = static_cast<std::int32_t>(ring_.PlayCursor() * 2);
    }
}

}  // namespace orvane
