#include "session/Mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {
namespace {

// One sample: round to nearest, ties to even (the default rounding mode), then clip. Clipping
// before rounding would give the same result since both limits are integers.
inline std::int16_t RoundClip16(double x) {
    double r = std::nearbyint(x);
    if (!(r > -32768.0)) return -32768;  // NaN clips low, like the SIMD path
    if (r > 32767.0) return 32767;
    return static_cast<std::int16_t>(r);
}

#if defined(__SSE2__)
// The compiler does not vectorise the clip-and-round loop on its own (the clipping becomes
// branches), so the whole-block part is written with SSE2, which every x86-64 has.
// CVTPD2DQ rounds in the current mode like nearbyint; MAXPD returns its second operand for
// NaN, so NaN clips to -32768 as in RoundClip16.
struct TRound4 {
    __m128d gain, lo, hi;
    explicit TRound4(double g)
        : gain(_mm_set1_pd(g)), lo(_mm_set1_pd(-32768.0)), hi(_mm_set1_pd(32767.0)) {}

    __m128i operator()(__m128i x) const {
        __m128d d0 = _mm_cvtepi32_pd(x);
        __m128d d1 = _mm_cvtepi32_pd(_mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
        d0 = _mm_min_pd(_mm_max_pd(_mm_mul_pd(d0, gain), lo), hi);
        d1 = _mm_min_pd(_mm_max_pd(_mm_mul_pd(d1, gain), lo), hi);
        return _mm_unpacklo_epi64(_mm_cvtpd_epi32(d0), _mm_cvtpd_epi32(d1));
    }
};

// Sign-extends eight 16-bit samples to two vectors of four 32-bit values.
inline void Widen(const std::int16_t* p, __m128i& low, __m128i& high) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}
#endif

}  // namespace

void ScaleSamples(const std::int16_t* src, std::int16_t* dst, int count, float gain) {
    if (count <= 0) return;
    const double g = gain;  // a 16-bit sample times a float is exact in double
    int i = 0;
#if defined(__SSE2__)
    const TRound4 round(g);
    for (; i + 8 <= count; i += 8) {
        __m128i low, high;
        Widen(src + i, low, high);
        // Values are already clipped, so the saturating pack only narrows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_packs_epi32(round(low), round(high)));
    }
#endif
    for (; i < count; ++i) dst[i] = RoundClip16(src[i] * g);
}

TmixBuffer::TmixBuffer(std::int32_t sampleCount)
    : SampleCount(std::max<std::int32_t>(sampleCount, 0)),
      Accumulator(SampleCount),
      scaled_(SampleCount) {}

void TmixBuffer::Clear() {
    FrameCount = 0;
    Talkers.Clear();
}

void TmixBuffer::AddFrame(const std::int16_t* samples, PlayerId player) {
    AddFrame(samples, SampleCount, player);
}

void TmixBuffer::AddFrame(const std::int16_t* samples, int count, PlayerId player, float gain) {
    const int n = std::clamp(count, 0, static_cast<int>(SampleCount));
    if (gain != 1.0f) {
        ScaleSamples(samples, scaled_.data(), n, gain);
        samples = scaled_.data();
    }
    Accumulate(samples, n);
    ++FrameCount;
    Talkers.Include(player);
}

void TmixBuffer::Accumulate(const std::int16_t* samples, int n) {
    std::int32_t* acc = Accumulator.data();
    const bool first = FrameCount == 0;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        __m128i low, high;
        Widen(samples + i, low, high);
        auto* a = reinterpret_cast<__m128i*>(acc + i);
        if (!first) {
            low = _mm_add_epi32(low, _mm_loadu_si128(a));
            high = _mm_add_epi32(high, _mm_loadu_si128(a + 1));
        }
        _mm_storeu_si128(a, low);
        _mm_storeu_si128(a + 1, high);
    }
#endif
    if (first) {
        for (; i < n; ++i) acc[i] = samples[i];
        std::fill(acc + n, acc + SampleCount, 0);
    } else {
        for (; i < n; ++i) acc[i] += samples[i];
    }
}

void TmixBuffer::GetResult(std::int16_t* dest, TPlayerSet& talkers, float gain) const {
    if (FrameCount != 0) {
        const double g = gain;
        const std::int32_t* acc = Accumulator.data();
        int i = 0;
#if defined(__SSE2__)
        const TRound4 round(g);
        for (; i + 8 <= SampleCount; i += 8) {
            const auto* a = reinterpret_cast<const __m128i*>(acc + i);
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(dest + i),
                _mm_packs_epi32(round(_mm_loadu_si128(a)), round(_mm_loadu_si128(a + 1))));
        }
#endif
        for (; i < SampleCount; ++i) dest[i] = RoundClip16(acc[i] * g);
    } else if (SampleCount > 0) {
        std::memset(dest, 0, static_cast<std::size_t>(SampleCount) * sizeof(std::int16_t));
    }
    talkers = Talkers;
}

}  // namespace orvane
