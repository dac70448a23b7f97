#pragma once

#include <cstdint>
#include <memory>

#include "audio/VoiceCodec.h"
#include "audio/WaveFormat.h"
#include "session/Types.h"

namespace orvane {

class EACMConvertor : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "EACMConvertor"; }
};

// Converts one frame at a time from ACMFormatIn to ACMFormatOut with a voice codec: PCM to a
// coded format or back. The caller fills an input buffer of InputBufferSize bytes; Convert
// codes it whole into an output buffer sized by the codec.
//
// Inactive, it holds no codec and no buffers, and the sizes and formats may change; SetActive
// (true) finds the codec and allocates the buffers, SetActive(false) or the destructor lets them
// go. Every failure raises EACMConvertor and leaves it as it was.
class TACMConvertor {
  public:
    explicit TACMConvertor(TVoiceCodecs codecs = DefaultVoiceCodecs());
    TACMConvertor(const TACMConvertor&) = delete;
    TACMConvertor& operator=(const TACMConvertor&) = delete;

    bool Active() const { return codec_ != nullptr; }
    // Does nothing when the state is already `value`. Opening raises when no codec converts
    // ACMFormatIn to ACMFormatOut or InputBufferSize is not one frame of the input side.
    void SetActive(bool value);

    std::uint32_t InputBufferSize() const { return inputBufferSize_; }
    // Raises "You cannot change the buffer size while active." while active.
    void SetInputBufferSize(std::uint32_t value);

    // Bytes one conversion writes at most; 0 while inactive.
    std::uint32_t OutputBufferSize() const { return outputBufferSize_; }

    std::uint8_t* BufferIn() { return bufferIn_.get(); }
    std::uint8_t* BufferOut() { return bufferOut_.get(); }

    // Converts the whole input buffer; returns the bytes written to the output buffer, whose
    // remainder is zero. Raises while inactive.
    std::uint32_t Convert();

    // Aligned so that the packed block's fields sit on their natural boundaries. Both start as
    // PCM, 1 channel, 22050 Hz, 8 bits.
    alignas(4) TACMWaveFormat ACMFormatIn;
    alignas(4) TACMWaveFormat ACMFormatOut;

  private:
    TVoiceCodecs codecs_;
    std::unique_ptr<TVoiceCodec> codec_;
    std::unique_ptr<std::uint8_t[]> bufferIn_;
    std::unique_ptr<std::uint8_t[]> bufferOut_;
    std::uint32_t inputBufferSize_ = 2048;
    std::uint32_t outputBufferSize_ = 0;
};

}  // namespace orvane
