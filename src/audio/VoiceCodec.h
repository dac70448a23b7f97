#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/WaveFormat.h"
#include "session/Types.h"

namespace orvane {

// Which way a codec codes: PCM to coded bytes or back.
enum class TCodeDirection { Encode, Decode };

// A voice codec in one direction. It codes one 240 ms frame at a time: FrameBytes of 8000 Hz
// 16-bit mono PCM to CodedBytes (twelve blocks of 20 ms), or those back to PCM. Every call
// starts from a fresh codec state, as each frame travels alone. Never called from two threads
// at once; a call allocates nothing.
class TVoiceCodec {
  public:
    static constexpr std::uint32_t FrameSamples = 1920;
    static constexpr std::uint32_t FrameBytes = FrameSamples * 2;
    static constexpr std::uint32_t CodedBytes = 144;

    virtual ~TVoiceCodec() = default;
    virtual TCodeDirection Direction() const = 0;
    // Reads one frame from `in` (FrameBytes to encode, CodedBytes to decode) and writes its
    // coded or decoded form to `out`; returns the bytes written. A corrupt coded frame decodes
    // to silence. Neither buffer need be aligned.
    virtual std::uint32_t Code(const std::uint8_t* in, std::uint8_t* out) = 0;
};

// What opening a voice codec raises.
class EACMConvertor : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "EACMConvertor"; }
};

// Makes the codec that codes the voice format with tag `tag` in `direction`, or returns null
// when it knows no such format. May raise std::bad_alloc.
using TVoiceCodecs =
    std::function<std::unique_ptr<TVoiceCodec>(std::uint16_t tag, TCodeDirection direction)>;

// The program's codecs: CELP (Speex narrowband) under CelpFormatTag.
TVoiceCodecs DefaultVoiceCodecs();

// The voice codec a session codes with, made by `codecs`: under CelpFormatTag, or, when that
// fails in any way, under CelpFormatTagAlt, as codec installations differ in the tag they use.
// Raises EACMConvertor when the second attempt finds no codec for `direction` or no memory.
std::unique_ptr<TVoiceCodec> OpenVoiceCodec(const TVoiceCodecs& codecs, TCodeDirection direction);

}  // namespace orvane
