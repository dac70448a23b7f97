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
using TSettings = TCelpSettings;
constexpr std::uint32_t Blocks = TVoiceCodec::FrameSamples / TSettings::SamplesPerBlock;
static_assert(Blocks * TSettings::CodedBlockBytes == TVoiceCodec::CodedBytes);

// What the encoder and the decoder share: the codec state, its fresh start, the bit buffer.
class TCelpCoder : public TVoiceCodec {
  public:
    using TNewState = void* (*)(const TSettings&);
    using TDestroyState = void (*)(void*);

    TCelpCoder(const TSettings& settings, TNewState make, TDestroyState destroy)
        : settings_(settings), state_(make(settings)), make_(make), destroy_(destroy) {
        if (!state_) throw std::bad_alloc();
        speex_bits_init(&bits_);
    }
    ~TCelpCoder() override {
        speex_bits_destroy(&bits_);
        destroy_(state_);
    }
    TCelpCoder(const TCelpCoder&) = delete;
    TCelpCoder& operator=(const TCelpCoder&) = delete;

  protected:
    // Run first by every frame: each one begins from a new state. False when none could be
    // made (then the frame is not coded).
    bool FreshStart() {
        if (used_) {
            if (fresh_.Ready()) {
                fresh_.Restore(state_);
            } else {
                void* fresh = make_(settings_);
                if (!fresh) return false;
                destroy_(state_);
                state_ = fresh;
            }
        }
        used_ = true;
        return true;
    }

    TSettings settings_;
    void* state_;
    SpeexBits bits_;
    TFreshStart fresh_;

  private:
    TNewState make_;
    TDestroyState destroy_;
    bool used_ = false;
};

class TCelpEncoder : public TCelpCoder {
  public:
    explicit TCelpEncoder(const TSettings& settings)
        : TCelpCoder(settings, NewState, speex_encoder_destroy) {
        fresh_.Verify(
            state_, [this](void* st, int variant) { return EncodeTestBlocks(st, variant, bits_); });
    }

    // Encodes a few blocks of the test signal; used by the open-time check of the fresh start.
    static std::vector<std::uint8_t> EncodeTestBlocks(void* st, int variant, SpeexBits& bits) {
        std::vector<std::uint8_t> out;
        spx_int16_t pcm[TSettings::SamplesPerBlock * 4];
        TestSignal(pcm, TSettings::SamplesPerBlock * 4, variant);
        char block[64];
        for (int b = 0; b < 4; ++b) {
            speex_bits_reset(&bits);
            speex_encode_int(st, pcm + b * TSettings::SamplesPerBlock, &bits);
            const int n = speex_bits_write(&bits, block, sizeof block);
            out.insert(out.end(), block, block + n);
        }
        return out;
    }
    static void* NewState(const TSettings& settings) {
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

    TCodeDirection Direction() const override { return TCodeDirection::Encode; }

    std::uint32_t Code(const std::uint8_t* in, std::uint8_t* out) override {
        std::memset(out, 0, CodedBytes);
        if (!FreshStart()) return 0;
        spx_int16_t pcm[TSettings::SamplesPerBlock];
        for (std::uint32_t b = 0; b < Blocks; ++b) {
            // A copy: the encoder filters its input in place, and the caller's buffer stays as it
            // was.
            std::memcpy(pcm, in + b * TSettings::PcmBlockBytes, TSettings::PcmBlockBytes);
            speex_bits_reset(&bits_);
            speex_encode_int(state_, pcm, &bits_);
            // A mode whose frame does not fit a block codes nothing.
            if (speex_bits_nbytes(&bits_) > static_cast<int>(TSettings::CodedBlockBytes)) {
                std::memset(out, 0, CodedBytes);
                return 0;
            }
            speex_bits_write(&bits_, reinterpret_cast<char*>(out + b * TSettings::CodedBlockBytes),
                             TSettings::CodedBlockBytes);
        }
        return CodedBytes;
    }
};

class TCelpDecoder : public TCelpCoder {
  public:
    explicit TCelpDecoder(const TSettings& settings)
        : TCelpCoder(settings, NewState, speex_decoder_destroy) {
        // The check decodes real coded blocks, made once by a throwaway encoder.
        std::vector<std::uint8_t> coded[2];
        if (void* enc = TCelpEncoder::NewState(settings_)) {
            for (int v = 0; v < 2; ++v) coded[v] = TCelpEncoder::EncodeTestBlocks(enc, v, bits_);
            speex_encoder_destroy(enc);
        }
        if (coded[0].empty()) return;
        const std::size_t blockBytes = coded[0].size() / 4;
        fresh_.Verify(state_, [&](void* st, int variant) {
            std::vector<std::uint8_t> out;
            const std::vector<std::uint8_t>& in = coded[variant];
            spx_int16_t pcm[TSettings::SamplesPerBlock];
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
    static void* NewState(const TSettings& settings) {
        void* state = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
        if (!state) return nullptr;
        int enhance = settings.Enhance ? 1 : 0;
        speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
        return state;
    }

    TCodeDirection Direction() const override { return TCodeDirection::Decode; }

    std::uint32_t Code(const std::uint8_t* in, std::uint8_t* out) override {
        if (!FreshStart()) {
            std::memset(out, 0, FrameBytes);
            return FrameBytes;
        }
        spx_int16_t pcm[TSettings::SamplesPerBlock];
        for (std::uint32_t b = 0; b < Blocks; ++b) {
            // One frame per block: the padding after it is never read as a further frame.
            speex_bits_read_from(&bits_,
                                 reinterpret_cast<const char*>(in + b * TSettings::CodedBlockBytes),
                                 TSettings::CodedBlockBytes);
            // A corrupt block (it comes off the network) plays as silence.
            if (speex_decode_int(state_, &bits_, pcm) != 0) std::memset(pcm, 0, sizeof pcm);
            std::memcpy(out + b * TSettings::PcmBlockBytes, pcm, TSettings::PcmBlockBytes);
        }
        return FrameBytes;
    }

    // Makes up a frame after the last one decoded (the codec's loss concealment).
    void Conceal(std::int16_t* pcm) {
        for (std::uint32_t b = 0; b < Blocks; ++b)
            if (speex_decode_int(state_, nullptr, pcm + b * TSettings::SamplesPerBlock) != 0)
                std::memset(pcm + b * TSettings::SamplesPerBlock, 0, TSettings::PcmBlockBytes);
    }
};

class TCelpFrameDecoder : public TFrameDecoder {
  public:
    void Decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm) override {
        std::uint8_t coded[TVoiceCodec::CodedBytes] = {};
        std::memcpy(coded, payload, std::min(size, sizeof coded));
        decoder_.Code(coded, reinterpret_cast<std::uint8_t*>(pcm));
    }
    void Conceal(std::int16_t* pcm) override { decoder_.Conceal(pcm); }

  private:
    TCelpDecoder decoder_{TSettings{}};
};

}  // namespace

std::unique_ptr<TVoiceCodec> MakeCelpCodec(TCodeDirection direction,
                                           const TCelpSettings& settings) {
    if (direction == TCodeDirection::Encode) return std::make_unique<TCelpEncoder>(settings);
    return std::make_unique<TCelpDecoder>(settings);
}

TVoiceCodecs CelpCodecs(const TCelpSettings& settings, std::uint16_t tag) {
    return [settings, tag](std::uint16_t coded,
                           TCodeDirection direction) -> std::unique_ptr<TVoiceCodec> {
        if (coded != tag) return nullptr;
        return MakeCelpCodec(direction, settings);
    };
}

TVoiceCodecs DefaultVoiceCodecs() { return CelpCodecs(); }

std::unique_ptr<TFrameDecoder> MakeCelpFrameDecoder() {
    return std::make_unique<TCelpFrameDecoder>();
}

}  // namespace orvane
