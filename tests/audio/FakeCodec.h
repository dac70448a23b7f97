#pragma once

#include <cstring>
#include <memory>

#include "audio/CodecService.h"

namespace orvane::test {

// A driver whose every step answers what the test tells it, for the convertor's state machine.
// It copies the source to the destination, byte for byte, up to DstUsed bytes.
struct TFakeBehaviour {
    MMRESULT OpenResult = MMSYSERR_NOERROR;
    MMRESULT SizeResult = MMSYSERR_NOERROR;
    MMRESULT ConvertResult = MMSYSERR_NOERROR;
    MMRESULT ResetResult = MMSYSERR_NOERROR;
    std::uint32_t OutputSize = 100;  // answer of every size query
    std::uint32_t DstUsed = 100;     // bytes each conversion reports
    // What the driver saw.
    int Opens = 0;
    std::uint32_t LastOpenFlags = 0xFFFFFFFF;
    std::uint32_t LastSizeInput = 0;
    std::uint32_t LastConvertFlags = 0;
    std::uint32_t LastSrcLength = 0;
    int Resets = 0;
};

class TFakeDriver : public TCodecDriver {
  public:
    explicit TFakeDriver(std::shared_ptr<TFakeBehaviour> b) : b_(std::move(b)) {}

    MMRESULT Open(const TACMWaveFormat&, const TACMWaveFormat&, std::uint32_t flags,
                  std::unique_ptr<TCodecStream>& stream) override {
        ++b_->Opens;
        b_->LastOpenFlags = flags;
        if (b_->OpenResult != MMSYSERR_NOERROR) return b_->OpenResult;
        stream = std::make_unique<TStream>(b_);
        return MMSYSERR_NOERROR;
    }

  private:
    struct TStream : TCodecStream {
        explicit TStream(std::shared_ptr<TFakeBehaviour> b) : b(std::move(b)) {}
        MMRESULT Size(std::uint32_t input, std::uint32_t& output, std::uint32_t) override {
            b->LastSizeInput = input;
            output = b->OutputSize;
            return b->SizeResult;
        }
        MMRESULT Convert(const std::uint8_t* src, std::uint32_t srcLength, std::uint32_t& srcUsed,
                         std::uint8_t* dst, std::uint32_t dstLength, std::uint32_t& dstUsed,
                         std::uint32_t flags) override {
            b->LastConvertFlags = flags;
            b->LastSrcLength = srcLength;
            if (b->ConvertResult != MMSYSERR_NOERROR) return b->ConvertResult;
            dstUsed = std::min({b->DstUsed, dstLength, srcLength});
            std::memcpy(dst, src, dstUsed);
            srcUsed = srcLength;
            return MMSYSERR_NOERROR;
        }
        MMRESULT Reset() override {
            ++b->Resets;
            return b->ResetResult;
        }
        std::shared_ptr<TFakeBehaviour> b;
    };

    std::shared_ptr<TFakeBehaviour> b_;
};

}  // namespace orvane::test
