#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "audio/WaveFormat.h"

namespace orvane {

// Result codes of the codec service: the general multimedia codes and the codec ones.
using MMRESULT = std::uint32_t;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_BUSY = 513;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;

inline constexpr std::uint32_t ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr std::uint32_t ACM_STREAMOPENF_ASYNC = 0x2;
inline constexpr std::uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;
inline constexpr std::uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr std::uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_START = 0x10;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_END = 0x20;

inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// The conversion header: the caller's two buffers and what a conversion used of them.
// The service keeps the lengths it prepared in the driver's reserved words.
struct TACMStreamHeader {
    std::uint32_t cbStruct = 0;
    std::uint32_t fdwStatus = 0;
    std::uintptr_t dwUser = 0;
    std::uint8_t* pbSrc = nullptr;
    std::uint32_t cbSrcLength = 0;
    std::uint32_t cbSrcLengthUsed = 0;
    std::uintptr_t dwSrcUser = 0;
    std::uint8_t* pbDst = nullptr;
    std::uint32_t cbDstLength = 0;
    std::uint32_t cbDstLengthUsed = 0;
    std::uintptr_t dwDstUser = 0;
    std::uint32_t dwReservedDriver[10] = {};
};

// One open conversion of a driver. Called by the service only, never from two threads at once.
class TCodecStream {
  public:
    virtual ~TCodecStream() = default;
    // ACM_STREAMSIZEF_SOURCE: bytes of output that `input` source bytes can produce;
    // ACM_STREAMSIZEF_DESTINATION: source bytes needed to fill `input` output bytes.
    virtual MMRESULT Size(std::uint32_t input, std::uint32_t& output, std::uint32_t flags) = 0;
    // Converts src into dst. START means no state carries over from before.
    virtual MMRESULT Convert(const std::uint8_t* src, std::uint32_t srcLength,
                             std::uint32_t& srcUsed, std::uint8_t* dst, std::uint32_t dstLength,
                             std::uint32_t& dstUsed, std::uint32_t flags) = 0;
    virtual MMRESULT Reset() { return MMSYSERR_NOERROR; }
};

// A codec driver, installed in the service under a wave format tag.
class TCodecDriver {
  public:
    virtual ~TCodecDriver() = default;
    // Opens a stream from `in` to `out` (with ACM_STREAMOPENF_QUERY only checks that it could).
    // ACMERR_NOTPOSSIBLE when the driver does not convert this pair.
    virtual MMRESULT Open(const TACMWaveFormat& in, const TACMWaveFormat& out, std::uint32_t flags,
                          std::unique_ptr<TCodecStream>& stream) = 0;
};

struct TACMStreamEntry;
using HACMSTREAM = TACMStreamEntry*;

// The codec service: a registry of drivers by format tag and the stream operations the
// converters use. Handles are checked, so a stale or foreign handle yields
// MMSYSERR_INVALHANDLE instead of touching freed memory. Safe to share between threads;
// one stream is used by one thread at a time.
class TCodecService {
  public:
    TCodecService() = default;
    ~TCodecService();
    TCodecService(const TCodecService&) = delete;
    TCodecService& operator=(const TCodecService&) = delete;

    // The program's service, with the CELP driver installed under WAVE_FORMAT_CELP.
    static TCodecService& Global();

    void Install(std::uint16_t tag, std::shared_ptr<TCodecDriver> driver);
    void Remove(std::uint16_t tag);

    MMRESULT StreamOpen(HACMSTREAM* stream, const TACMWaveFormat* in, const TACMWaveFormat* out,
                        std::uint32_t flags);
    MMRESULT StreamSize(HACMSTREAM stream, std::uint32_t input, std::uint32_t* output,
                        std::uint32_t flags);
    MMRESULT StreamPrepareHeader(HACMSTREAM stream, TACMStreamHeader* header, std::uint32_t flags);
    MMRESULT StreamConvert(HACMSTREAM stream, TACMStreamHeader* header, std::uint32_t flags);
    MMRESULT StreamReset(HACMSTREAM stream, std::uint32_t flags);
    MMRESULT StreamUnprepareHeader(HACMSTREAM stream, TACMStreamHeader* header,
                                   std::uint32_t flags);
    MMRESULT StreamClose(HACMSTREAM stream, std::uint32_t flags);

    int OpenStreamCount() const;

  private:
    bool Valid(HACMSTREAM stream) const;

    mutable std::mutex mutex_;
    std::map<std::uint16_t, std::shared_ptr<TCodecDriver>> drivers_;
    std::unordered_set<HACMSTREAM> streams_;
};

}  // namespace orvane
