#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/CodecService.h"
#include "audio/WaveFormat.h"
#include "session/Types.h"

namespace orvane {

class EACMConvertor : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "EACMConvertor"; }
};

// Raises EACMConvertor with `prefix` and the text of `result` unless it is zero.
void ACMCheck(MMRESULT result, const char* prefix);

// One codec stream from ACMFormatIn to ACMFormatOut with a caller-filled input buffer of
// InputBufferSize bytes and an output buffer sized by the codec. Each Convert handles the whole
// input buffer as a self-contained unit.
class TACMConvertor {
  public:
    explicit TACMConvertor(TCodecService& service = TCodecService::Global());
    ~TACMConvertor();
    TACMConvertor(const TACMConvertor&) = delete;
    TACMConvertor& operator=(const TACMConvertor&) = delete;

    bool Active() const { return active_; }
    void SetActive(bool value);

    bool UseRealTime() const { return useRealTime_; }
    void SetUseRealTime(bool value);

    std::uint32_t InputBufferSize() const { return inputBufferSize_; }
    void SetInputBufferSize(std::uint32_t value);

    // Bytes of output the codec said InputBufferSize input bytes need; 0 while inactive.
    std::uint32_t OutputBufferSize() const { return outputBufferSize_; }

    std::uint8_t* BufferIn() { return bufferIn_.get(); }
    std::uint8_t* BufferOut() { return bufferOut_.get(); }

    // Converts the whole input buffer; returns the bytes written to the output buffer, whose
    // remainder is zero.
    std::uint32_t Convert();

    // Stored as binary properties of these names (see WriteWaveFormat / ReadWaveFormat).
    // Aligned so that the packed block's fields sit on their natural boundaries.
    alignas(4) TACMWaveFormat ACMFormatIn;
    alignas(4) TACMWaveFormat ACMFormatOut;

  private:
    void OpenStream();
    void CloseStream();

    TCodecService& service_;
    bool active_ = false;
    bool useRealTime_ = false;
    std::unique_ptr<std::uint8_t[]> bufferIn_;
    std::unique_ptr<std::uint8_t[]> bufferOut_;
    std::uint32_t inputBufferSize_ = 2048;
    std::uint32_t outputBufferSize_ = 0;
    HACMSTREAM stream_ = nullptr;
    TACMStreamHeader header_{};
};

}  // namespace orvane
