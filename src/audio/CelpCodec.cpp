#include "audio/CelpCodec.h"

#include <speex/speex.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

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
MMRESULT BlockSize(std::uint32_t input, std::uint32_t& output, std::uint32_t flags,
                   std::uint32_t srcBlock, std::uint32_t dstBlock) {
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
// start afresh therefore starts from the bytes the state had when it was new: libspeex keeps a
// narrowband state in the one block it allocates, so copying those bytes back in place restores
// it without touching the allocator. Whether that holds for the library at hand is checked when
// the stream opens (TFreshStart::Verify); where it does not, each fresh start makes a new state
// instead, which costs one calloc inside libspeex.
class TFreshStart {
  public:
    TFreshStart() = default;
    TFreshStart(const TFreshStart&) = delete;
    TFreshStart& operator=(const TFreshStart&) = delete;
    ~TFreshStart() { std::free(bytes_); }

    // Takes the bytes of a state that nobody has used yet.
    bool Take(void* state) {
#if defined(__GLIBC__)
        size_ = malloc_usable_size(state);
        bytes_ = size_ ? std::malloc(size_) : nullptr;
        if (!bytes_) return false;
        std::memcpy(bytes_, state, size_);
        return true;
#else
        (void)state;
        return false;
#endif
    }
    bool Ready() const { return bytes_ != nullptr; }
    void Restore(void* state) const { std::memcpy(state, bytes_, size_); }
    void Drop() {
        std::free(bytes_);
        bytes_ = nullptr;
        size_ = 0;
    }

    // Keeps the snapshot only if restoring it gives, for a block converted after other
    // blocks, exactly what a new state gives; `run` converts one test block with the state.
    // Leaves the state as new.
    template <typename Run>
    void Verify(void* state, Run run) {
        if (!Take(state)) return;
        const std::vector<std::uint8_t> first = run(state, 0);
        run(state, 1);
        Restore(state);
        const std::vector<std::uint8_t> again = run(state, 0);
        if (first.empty() || first != again) Drop();
        if (Ready()) Restore(state);
    }

  private:
    void* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// A test signal for TFreshStart::Verify: speech-like enough to move every part of the state.
void TestSignal(spx_int16_t* pcm, std::uint32_t count, int variant) {
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(variant) * 7919u;
    for (std::uint32_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) & 0x7FF) - 1024;
        const int tone = static_cast<int>(6000 * ((i * (3 + variant) / 8) % 16 < 8 ? 1 : -1));
        pcm[i] = static_cast<spx_int16_t>(tone + noise);
    }
}

// What the encoder and decoder streams share: the codec state, its fresh start, the bit buffer.
class TCelpStream : public TCodecStream {
  public:
    using TNewState = void* (*)(const TCelpDriver::TSettings&);
    using TDestroyState = void (*)(void*);

    TCelpStream(const TCelpDriver::TSettings& settings, void* state, TNewState make,
                TDestroyState destroy)
        : settings_(settings), state_(state), make_(make), destroy_(destroy) {
        speex_bits_init(&bits_);
    }
    ~TCelpStream() override {
        speex_bits_destroy(&bits_);
        destroy_(state_);
    }

  protected:
    // Run first by every conversion: one that carries the start flag begins from a new state.
    MMRESULT Begin(std::uint32_t flags) {
        if ((flags & ACM_STREAMCONVERTF_START) && used_) {
            if (fresh_.Ready()) {
                fresh_.Restore(state_);
            } else {
                void* fresh = make_(settings_);
                if (!fresh) return MMSYSERR_NOMEM;
                destroy_(state_);
                state_ = fresh;
            }
        }
        used_ = true;
        return MMSYSERR_NOERROR;
    }

    TCelpDriver::TSettings settings_;
    void* state_;
    SpeexBits bits_;
    TFreshStart fresh_;

  private:
    TNewState make_;
    TDestroyState destroy_;
    bool used_ = false;
};

class TCelpEncoderStream : public TCelpStream {
  public:
    TCelpEncoderStream(const TCelpDriver::TSettings& settings, void* state)
        : TCelpStream(settings, state, NewState, speex_encoder_destroy) {
        fresh_.Verify(
            state_, [this](void* st, int variant) { return EncodeTestBlocks(st, variant, bits_); });
    }

    // Encodes a few blocks of the test signal; used by the open-time check of the fresh start.
    static std::vector<std::uint8_t> EncodeTestBlocks(void* st, int variant, SpeexBits& bits) {
        std::vector<std::uint8_t> out;
        spx_int16_t pcm[TCelpDriver::SamplesPerBlock * 4];
        TestSignal(pcm, TCelpDriver::SamplesPerBlock * 4, variant);
        char block[64];
        for (int b = 0; b < 4; ++b) {
            speex_bits_reset(&bits);
            speex_encode_int(st, pcm + b * TCelpDriver::SamplesPerBlock, &bits);
            const int n = speex_bits_write(&bits, block, sizeof block);
            out.insert(out.end(), block, block + n);
        }
        return out;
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
        return BlockSize(input, output, flags, TCelpDriver::PcmBlockBytes,
                         TCelpDriver::CodedBlockBytes);
    }

    MMRESULT Convert(const std::uint8_t* src, std::uint32_t srcLength, std::uint32_t& srcUsed,
                     std::uint8_t* dst, std::uint32_t dstLength, std::uint32_t& dstUsed,
                     std::uint32_t flags) override {
        if (const MMRESULT r = Begin(flags); r != MMSYSERR_NOERROR) return r;
        const std::uint32_t blocks = std::min(srcLength / TCelpDriver::PcmBlockBytes,
                                              dstLength / TCelpDriver::CodedBlockBytes);
        spx_int16_t pcm[TCelpDriver::SamplesPerBlock];
        for (std::uint32_t b = 0; b < blocks; ++b) {
            // A copy: the encoder filters its input in place, and the caller's buffer stays as it
            // was.
            std::memcpy(pcm, src + b * TCelpDriver::PcmBlockBytes, TCelpDriver::PcmBlockBytes);
            speex_bits_reset(&bits_);
            speex_encode_int(state_, pcm, &bits_);
            std::uint8_t* out = dst + b * TCelpDriver::CodedBlockBytes;
            if (speex_bits_nbytes(&bits_) > static_cast<int>(TCelpDriver::CodedBlockBytes))
                return ACMERR_NOTPOSSIBLE;
            const int n = speex_bits_write(&bits_, reinterpret_cast<char*>(out),
                                           TCelpDriver::CodedBlockBytes);
            std::memset(out + n, 0, TCelpDriver::CodedBlockBytes - static_cast<std::uint32_t>(n));
        }
        srcUsed = blocks * TCelpDriver::PcmBlockBytes;
        dstUsed = blocks * TCelpDriver::CodedBlockBytes;
        return MMSYSERR_NOERROR;
    }
};

class TCelpDecoderStream : public TCelpStream {
  public:
    TCelpDecoderStream(const TCelpDriver::TSettings& settings, void* state)
        : TCelpStream(settings, state, NewState, speex_decoder_destroy) {
        // The check decodes real coded blocks, made once by a throwaway encoder.
        std::vector<std::uint8_t> coded[2];
        if (void* enc = TCelpEncoderStream::NewState(settings_)) {
            for (int v = 0; v < 2; ++v)
                coded[v] = TCelpEncoderStream::EncodeTestBlocks(enc, v, bits_);
            speex_encoder_destroy(enc);
        }
        if (coded[0].empty()) return;
        const std::size_t blockBytes = coded[0].size() / 4;
        fresh_.Verify(state_, [&](void* st, int variant) {
            std::vector<std::uint8_t> out;
            const std::vector<std::uint8_t>& in = coded[variant];
            spx_int16_t pcm[TCelpDriver::SamplesPerBlock];
            for (std::size_t b = 0; b + blockBytes <= in.size() && blockBytes > 0;
                 b += blockBytes) {
                speex_bits_read_from(&bits_, reinterpret_cast<const char*>(in.data() + b),
                                     static_cast<int>(blockBytes));
                if (speex_decode_int(st, &bits_, pcm) != 0) return std::vector<std::uint8_t>{};
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm);
                out.insert(out.end(), bytes, bytes + sizeof pcm);
            }
            return out;
        });
    }
    static void* NewState(const TCelpDriver::TSettings& settings) {
        void* state = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
        if (!state) return nullptr;
        int enhance = settings.Enhance ? 1 : 0;
        speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
        return state;
    }

    MMRESULT Size(std::uint32_t input, std::uint32_t& output, std::uint32_t flags) override {
        return BlockSize(input, output, flags, TCelpDriver::CodedBlockBytes,
                         TCelpDriver::PcmBlockBytes);
    }

    // Makes up `blocks` blocks after the last one decoded (the codec's loss concealment).
    void Conceal(std::int16_t* pcm, std::uint32_t blocks) {
        for (std::uint32_t b = 0; b < blocks; ++b)
            if (speex_decode_int(state_, nullptr, pcm + b * TCelpDriver::SamplesPerBlock) != 0)
                std::memset(pcm + b * TCelpDriver::SamplesPerBlock, 0, TCelpDriver::PcmBlockBytes);
    }

    MMRESULT Convert(const std::uint8_t* src, std::uint32_t srcLength, std::uint32_t& srcUsed,
                     std::uint8_t* dst, std::uint32_t dstLength, std::uint32_t& dstUsed,
                     std::uint32_t flags) override {
        if (const MMRESULT r = Begin(flags); r != MMSYSERR_NOERROR) return r;
        const std::uint32_t blocks = std::min(srcLength / TCelpDriver::CodedBlockBytes,
                                              dstLength / TCelpDriver::PcmBlockBytes);
        spx_int16_t pcm[TCelpDriver::SamplesPerBlock];
        for (std::uint32_t b = 0; b < blocks; ++b) {
            // One frame per block: the padding after it is never read as a further frame.
            speex_bits_read_from(
                &bits_, reinterpret_cast<const char*>(src + b * TCelpDriver::CodedBlockBytes),
                TCelpDriver::CodedBlockBytes);
            // A corrupt block (it comes off the network) plays as silence.
            if (speex_decode_int(state_, &bits_, pcm) != 0) std::memset(pcm, 0, sizeof pcm);
            std::memcpy(dst + b * TCelpDriver::PcmBlockBytes, pcm, TCelpDriver::PcmBlockBytes);
        }
        srcUsed = blocks * TCelpDriver::CodedBlockBytes;
        dstUsed = blocks * TCelpDriver::PcmBlockBytes;
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

TACMWaveFormat TCelpDriver::CelpFormat(std::uint16_t tag) {
    return MakeWaveFormat(tag, 1, 8000, 600, 12, 16);
}

TACMWaveFormat TCelpDriver::PcmFormat() {
    return MakeWaveFormat(WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16);
}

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

namespace {

class TCelpFrameDecoder : public TFrameDecoder {
  public:
    static constexpr std::uint32_t Blocks = FrameSamples / TCelpDriver::SamplesPerBlock;

    explicit TCelpFrameDecoder(const TCelpDriver::TSettings& settings) {
        if (void* state = TCelpDecoderStream::NewState(settings))
            stream_ = std::make_unique<TCelpDecoderStream>(settings, state);
    }
    void Decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm) override {
        std::uint8_t coded[Blocks * TCelpDriver::CodedBlockBytes] = {};
        std::memcpy(coded, payload, std::min(size, sizeof coded));
        std::uint32_t used = 0;
        std::uint32_t made = 0;
        if (!stream_ ||
            stream_->Convert(coded, sizeof coded, used, reinterpret_cast<std::uint8_t*>(pcm),
                             FrameSamples * 2, made,
                             ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END) != 0)
            made = 0;
        std::memset(reinterpret_cast<std::uint8_t*>(pcm) + made, 0, FrameSamples * 2 - made);
    }
    void Conceal(std::int16_t* pcm) override {
        if (stream_)
            stream_->Conceal(pcm, Blocks);
        else
            std::memset(pcm, 0, FrameSamples * 2);
    }

  private:
    std::unique_ptr<TCelpDecoderStream> stream_;
};

}  // namespace

std::unique_ptr<TFrameDecoder> MakeCelpFrameDecoder() {
    return std::make_unique<TCelpFrameDecoder>(TCelpDriver::TSettings{});
}

}  // namespace orvane
