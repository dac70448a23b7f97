#pragma once

#include <cstdint>
#include <utility>

#include "audio/ACMConvertor.h"

namespace orvane {

// A block converter between PCM and a coded form, as the sessions use it: write at most
// InputBuffer-size bytes to InputBuffer, Convert, read the returned count from OutputBuffer.
class TAudioConvertor {
  public:
    virtual ~TAudioConvertor() = default;

    virtual std::uint8_t* InputBuffer() = 0;
    virtual std::uint8_t* OutputBuffer() = 0;
    virtual std::int32_t PcmSampleRate() = 0;
    virtual std::int32_t PcmBitsPerSample() = 0;
    virtual std::uint32_t Convert() = 0;
    virtual void Open() = 0;

    bool PcmIsOutput = false;  // which side is PCM: selects the format that answers the Pcm queries
};

// A converter backed by one TACMConvertor.
class TAudioACMConvertor : public TAudioConvertor {
  public:
    explicit TAudioACMConvertor(TVoiceCodecs codecs = DefaultVoiceCodecs())
        : convertor_(std::move(codecs)) {}

    std::uint8_t* InputBuffer() override { return convertor_.BufferIn(); }
    std::uint8_t* OutputBuffer() override { return convertor_.BufferOut(); }
    std::int32_t PcmSampleRate() override;
    std::int32_t PcmBitsPerSample() override;
    std::uint32_t Convert() override { return convertor_.Convert(); }
    void Open() override { convertor_.SetActive(true); }

    TACMConvertor& Convertor() { return convertor_; }
    const TACMConvertor& Convertor() const { return convertor_; }

  protected:
    // Sets the formats and sizes; each concrete class's constructor calls it once (a virtual
    // call from this base's constructor would not reach the derived override).
    virtual void SetupFormats() = 0;

  private:
    TACMConvertor convertor_;
};

// PCM frames (3840 bytes, 8000 Hz 16-bit mono) to CELP (144 bytes).
class TACMCelpCompressor : public TAudioACMConvertor {
  public:
    explicit TACMCelpCompressor(TVoiceCodecs codecs = DefaultVoiceCodecs());
    // Opens with CelpFormatTag and falls back to CelpFormatTagAlt if that fails; the tag that
    // worked stays in the format.
    void Open() override;

  protected:
    void SetupFormats() override;
};

// CELP frames (144 bytes) to PCM (3840 bytes).
class TACMCelpDecompressor : public TAudioACMConvertor {
  public:
    explicit TACMCelpDecompressor(TVoiceCodecs codecs = DefaultVoiceCodecs());
    void Open() override;

  protected:
    void SetupFormats() override;
};

}  // namespace orvane
