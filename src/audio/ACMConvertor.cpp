/*
 * Carries TACMConvertor from inactive to open and back, and runs one conversion. SetActive(true)
 * decides the direction from which side is PCM. It asks the codec factory for a codec for the
 * coded side's format and checks the input size against one frame. It allocates both buffers and
 * only then stores everything. Convert zeroes the output and hands both buffers to the codec.
 */
#include "audio/ACMConvertor.h"

#include <cstring>
#include <new>

namespace orvane {

namespace {

// The texts a failed open or conversion shows, as the connect error reports them.
constexpr const char* NoCodecText = "acmStreamOpen: The requested operation cannot be performed.";
constexpr const char* FrameSizeText = "acmStreamSize: The requested operation cannot be performed.";
constexpr const char* NoMemoryText = "acmStreamOpen: The system is unable to allocate resources.";
constexpr const char* InactiveText = "acmStreamConvert: The specified handle is invalid.";

TACMWaveFormat DefaultFormat() { return MakeWaveFormat(PcmFormatTag, 1, 22050, 22050, 1, 8); }

}  // namespace

TACMConvertor::TACMConvertor(TVoiceCodecs codecs)
    : ACMFormatIn(DefaultFormat()), ACMFormatOut(DefaultFormat()), codecs_(std::move(codecs)) {}

void TACMConvertor::SetInputBufferSize(std::uint32_t value) {
    if (Active()) throw EACMConvertor("You cannot change the buffer size while active.");
    inputBufferSize_ = value;
}

void TACMConvertor::SetActive(bool value) {
    if (value == Active()) return;
    if (!value) {
        codec_.reset();
        bufferIn_.reset();
        bufferOut_.reset();
        outputBufferSize_ = 0;
        return;
    }
    const bool pcmIn = ACMFormatIn.FormatTag == PcmFormatTag;
    const bool pcmOut = ACMFormatOut.FormatTag == PcmFormatTag;
    // Exactly one side must be PCM. PCM to PCM or coded to coded has no codec, so either raises
    // the open error before anything is allocated.
    if (pcmIn == pcmOut) throw EACMConvertor(NoCodecText);
    const TCodeDirection direction = pcmIn ? TCodeDirection::Encode : TCodeDirection::Decode;
    const bool encode = direction == TCodeDirection::Encode;
    try {
        std::unique_ptr<TVoiceCodec> codec =
            codecs_ ? codecs_(encode ? ACMFormatOut : ACMFormatIn, direction) : nullptr;
        if (!codec || codec->Direction() != direction) throw EACMConvertor(NoCodecText);
        // Encoding takes one PCM frame of FrameBytes and decoding takes one coded frame of
        // CodedBytes. Any other size raises, so callers set InputBufferSize before opening.
        if (inputBufferSize_ != (encode ? TVoiceCodec::FrameBytes : TVoiceCodec::CodedBytes))
            throw EACMConvertor(FrameSizeText);
        const std::uint32_t outputSize = encode ? TVoiceCodec::CodedBytes : TVoiceCodec::FrameBytes;
        auto in = std::make_unique<std::uint8_t[]>(inputBufferSize_);
        auto out = std::make_unique<std::uint8_t[]>(outputSize);
        // The members are set only after every check and allocation has passed, so a throw above
        // leaves the convertor inactive and unchanged.
        codec_ = std::move(codec);
        bufferIn_ = std::move(in);
        bufferOut_ = std::move(out);
        outputBufferSize_ = outputSize;
    } catch (const std::bad_alloc&) {
        throw EACMConvertor(NoMemoryText);
    }
}

std::uint32_t TACMConvertor::Convert() {
    if (!codec_) throw EACMConvertor(InactiveText);
    // The output is zeroed first, so the bytes past the count the codec returns read as zero.
    std::memset(bufferOut_.get(), 0, outputBufferSize_);
    return codec_->Code(bufferIn_.get(), bufferOut_.get());
}

}  // namespace orvane
