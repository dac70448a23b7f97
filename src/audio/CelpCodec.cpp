#include "audio/CelpCodec.h"

#include <speex/speex.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane {

namespace {

bool IsPcm(const TACMWaveFormat& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.nSamplesPerSec == 8000 &&
           f.wBitsPerSample == 16 && f.nBlockAlign == 2;
}

bool IsCelp(const TACMWaveFormat& f) {
    return f.wFormatTag != WAVE_FORMAT_PCM && f.nChannels == 1 && f.nSamplesPerSec == 8000 &&
           f.nBlockAlign == TCelpDriver::CodedBlockBytes;
}

// Whole-block size arithmetic shared by both directions: srcBlock bytes in per dstBlock bytes out.
MMRESULT BlockSize(std::uint32_t input, std::uint32_t& output, std::uint32_t flags, std::uint32_t srcBlock,
                   std::uint32_t dstBlock) {
    std::uint64_t blocks;
    std::uint64_t size;
    if (flags & ACM_STREAMSIZEF_DESTINATION) {
        blocks = input / dstBlock;  // source needed to fill `input` destination bytes
        size = blocks * srcBlock;
    } else {
        blocks = (std::uint64_t{input} + srcBlock - 1) / srcBlock;
        size = blocks * dstBlock;
    }
    if (size == 0 || size > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
    output = static_cast<std::uint32_t>(size);
    return MMSYSERR_NOERROR;
}

// libspeex's SPEEX_RESET_STATE leaves part of the codec state as it was (the first-frame flag,
// the previous LSPs, the high-pass memory and, in the decoder, the pitch and gain history), so
// two conversions of the same block would differ by what came before. A conversion that must
// start afresh therefore gets a newly made state: one calloc inside libspeex, nothing else.
// A state nobody has used yet is kept as it is.
class TCelpEncoderStream : public TCodecStream {
public:
    TCelpEncoderStream(const TCelpDriver::TSettings& settings, void* state) : settings_(settings), state_(state) {
        speex_bits_init(&bits_);
    }
    ~TCelpEncoderStream() override {
        speex_bits_destroy(&bits_);
        speex_encoder_destroy(state_);
    }

    static void* NewState(const TCelpDriver::TSettings& settings) {
        void* state = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
        if (!state) return nullptr;
        int vbr = 0;
        int subMode = settings.Mode;
        int complexity = settings.Complexity;
        speex_encoder_ctl(state, SPEEX_SET_VBR, &vbr);
        speex_encoder_ctl(state, SPEEX_SET_MODE, &subMode);
        speex_encoder_ctl(state, SPEEX_SET_COMPLEXITY, &complexity);
        return state;
    }

    MMRESULT Size(std::uint32_t input, std::uint32_t& output, std::uint32_t flags) override {
        return BlockSize(input, output, flags, TCelpDriver::PcmBlockBytes, TCelpDriver::CodedBlockBytes);
    }

    MMRESULT Convert(const std::uint8_t* src, std::uint32_t srcLength, std::uint32_t& srcUsed, std::uint8_t* dst,
                     std::uint32_t dstLength, std::uint32_t& dstUsed, std::uint32_t flags) override {
        if ((flags & ACM_STREAMCONVERTF_START) && used_) {
            void* fresh = NewState(settings_);
            if (!fresh) return MMSYSERR_NOMEM;
            speex_encoder_destroy(state_);
            state_ = fresh;
        }
        used_ = true;
        const std::uint32_t blocks =
            std::min(srcLength / TCelpDriver::PcmBlockBytes, dstLength / TCelpDriver::CodedBlockBytes);
        spx_int16_t pcm[TCelpDriver::SamplesPerBlock];
        for (std::uint32_t b = 0; b < blocks; ++b) {
            // A copy: the encoder filters its input in place, and the caller's buffer stays as it was.
            std::memcpy(pcm, src + b * TCelpDriver::PcmBlockBytes, TCelpDriver::PcmBlockBytes);
            speex_bits_reset(&bits_);
            speex_encode_int(state_, pcm, &bits_);
            std::uint8_t* out = dst + b * TCelpDriver::CodedBlockBytes;
            if (speex_bits_nbytes(&bits_) > static_cast<int>(TCelpDriver::CodedBlockBytes))
                return ACMERR_NOTPOSSIBLE;
            const int n = speex_bits_write(&bits_, reinterpret_cast<char*>(out), TCelpDriver::CodedBlockBytes);
            std::memset(out + n, 0, TCelpDriver::CodedBlockBytes - static_cast<std::uint32_t>(n));
        }
        srcUsed = blocks * TCelpDriver::PcmBlockBytes;
        dstUsed = blocks * TCelpDriver::CodedBlockBytes;
        return MMSYSERR_NOERROR;
    }

private:
    TCelpDriver::TSettings settings_;
    void* state_;
    bool used_ = false;
    SpeexBits bits_;
};

class TCelpDecoderStream : public TCodecStream {
public:
    TCelpDecoderStream(const TCelpDriver::TSettings& settings, void* state) : settings_(settings), state_(state) {
        speex_bits_init(&bits_);
    }
    ~TCelpDecoderStream() override {
        speex_bits_destroy(&bits_);
        speex_decoder_destroy(state_);
    }

    static void* NewState(const TCelpDriver::TSettings& settings) {
        void* state = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
        if (!state) return nullptr;
        int enhance = settings.Enhance ? 1 : 0;
        speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
        return state;
    }

    MMRESULT Size(std::uint32_t input, std::uint32_t& output, std::uint32_t flags) override {
        return BlockSize(input, output, flags, TCelpDriver::CodedBlockBytes, TCelpDriver::PcmBlockBytes);
    }

    MMRESULT Convert(const std::uint8_t* src, std::uint32_t srcLength, std::uint32_t& srcUsed, std::uint8_t* dst,
                     std::uint32_t dstLength, std::uint32_t& dstUsed, std::uint32_t flags) override {
        if ((flags & ACM_STREAMCONVERTF_START) && used_) {
            void* fresh = NewState(settings_);
            if (!fresh) return MMSYSERR_NOMEM;
            speex_decoder_destroy(state_);
            state_ = fresh;
        }
        used_ = true;
        const std::uint32_t blocks =
            std::min(srcLength / TCelpDriver::CodedBlockBytes, dstLength / TCelpDriver::PcmBlockBytes);
        spx_int16_t pcm[TCelpDriver::SamplesPerBlock];
        for (std::uint32_t b = 0; b < blocks; ++b) {
            // One frame per block: the padding after it is never read as a further frame.
            speex_bits_read_from(&bits_, reinterpret_cast<const char*>(src + b * TCelpDriver::CodedBlockBytes),
                                 TCelpDriver::CodedBlockBytes);
            // A corrupt block (it comes off the network) plays as silence.
            if (speex_decode_int(state_, &bits_, pcm) != 0) std::memset(pcm, 0, sizeof pcm);
            std::memcpy(dst + b * TCelpDriver::PcmBlockBytes, pcm, TCelpDriver::PcmBlockBytes);
        }
        srcUsed = blocks * TCelpDriver::CodedBlockBytes;
        dstUsed = blocks * TCelpDriver::PcmBlockBytes;
        return MMSYSERR_NOERROR;
    }

private:
    TCelpDriver::TSettings settings_;
    void* state_;
    bool used_ = false;
    SpeexBits bits_;
};

}  // namespace

TACMWaveFormat TCelpDriver::CelpFormat(std::uint16_t tag) { return MakeWaveFormat(tag, 1, 8000, 600, 12, 16); }

TACMWaveFormat TCelpDriver::PcmFormat() { return MakeWaveFormat(WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16); }

MMRESULT TCelpDriver::Open(const TACMWaveFormat& in, const TACMWaveFormat& out, std::uint32_t flags,
                           std::unique_ptr<TCodecStream>& stream) {
    const bool encode = IsPcm(in) && IsCelp(out);
    const bool decode = IsCelp(in) && IsPcm(out);
    if (!encode && !decode) return ACMERR_NOTPOSSIBLE;
    if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;

    if (encode) {
        void* state = TCelpEncoderStream::NewState(settings_);
        if (!state) return MMSYSERR_NOMEM;
        stream.reset(new (std::nothrow) TCelpEncoderStream(settings_, state));
        if (!stream) {
            speex_encoder_destroy(state);
            return MMSYSERR_NOMEM;
        }
    } else {
        void* state = TCelpDecoderStream::NewState(settings_);
        if (!state) return MMSYSERR_NOMEM;
        stream.reset(new (std::nothrow) TCelpDecoderStream(settings_, state));
        if (!stream) {
            speex_decoder_destroy(state);
            return MMSYSERR_NOMEM;
        }
    }
    return MMSYSERR_NOERROR;
}

}  // namespace orvane
