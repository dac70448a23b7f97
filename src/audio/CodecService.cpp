/*
 * Implements the codec service's handle-checked stream calls. Drivers are registered by format
 * tag. StreamOpen asks the drivers of the input and output tags in turn and wraps the first stream
 * that opens in a heap entry; the entry's address is the handle, recorded in streams_. Each later
 * call first looks the handle up in streams_ under the mutex. Headers are prepared on one stream,
 * which stamps the prepared lengths and the owning handle into reserved words that convert and
 * unprepare check. The entry counts its prepared headers, and StreamClose refuses while any
 * remain.
 */
#include "audio/CodecService.h"

#include <new>

#include "audio/CelpCodec.h"

namespace orvane {

// One open stream, whose address is the HACMSTREAM handed out. Holding the driver's shared_ptr
// keeps the driver alive even if Remove drops its tag while the stream is open. PreparedHeaders
// counts headers prepared and not yet unprepared on this stream, and is changed under the
// service's mutex.
struct TACMStreamEntry {
    std::shared_ptr<TCodecDriver> Driver;  // kept alive while the stream is open
    std::unique_ptr<TCodecStream> Stream;
    int PreparedHeaders = 0;
};

namespace {

// Slots of dwReservedDriver used by the service: the source and destination lengths at prepare
// time, and the owning handle split into low and high 32-bit halves.
constexpr std::uint32_t ReservedSrcLength = 0;
constexpr std::uint32_t ReservedDstLength = 1;
constexpr std::uint32_t ReservedStreamLow = 2;
constexpr std::uint32_t ReservedStreamHigh = 3;

// Splits the handle's address over two 32-bit words so it fits a 64-bit pointer; on a 32-bit build
// the high word is 0.
void StoreOwner(TACMStreamHeader& h, HACMSTREAM stream) {
    const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(stream));
    h.dwReservedDriver[ReservedStreamLow] = static_cast<std::uint32_t>(v);
    h.dwReservedDriver[ReservedStreamHigh] = static_cast<std::uint32_t>(v >> 32);
}

// True only when both halves match, so a header prepared on one stream is refused by another.
bool OwnedBy(const TACMStreamHeader& h, HACMSTREAM stream) {
    const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(stream));
    return h.dwReservedDriver[ReservedStreamLow] == static_cast<std::uint32_t>(v) &&
           h.dwReservedDriver[ReservedStreamHigh] == static_cast<std::uint32_t>(v >> 32);
}

}  // namespace

// Deletes every entry still open, which destroys its stream and releases its hold on the driver.
TCodecService::~TCodecService() {
    for (HACMSTREAM s : streams_) delete s;
}

TCodecService& TCodecService::Global() {
    // Built once, on first use, as a function-local static, so concurrent first calls are safe;
    // the heap object is never deleted, so it stays usable while other statics are destroyed.
    static TCodecService* service = [] {
        auto* s = new TCodecService;
        s->Install(WAVE_FORMAT_CELP, std::make_shared<TCelpDriver>());
        return s;
    }();
    return *service;
}

void TCodecService::Install(std::uint16_t tag, std::shared_ptr<TCodecDriver> driver) {
    std::lock_guard lock(mutex_);
    // Replaces any driver already under the tag; streams opened from the old one keep it through
    // their entries.
    drivers_[tag] = std::move(driver);
}

void TCodecService::Remove(std::uint16_t tag) {
    std::lock_guard lock(mutex_);
    drivers_.erase(tag);
}

int TCodecService::OpenStreamCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(streams_.size());
}

bool TCodecService::Valid(HACMSTREAM stream) const {
    std::lock_guard lock(mutex_);
    return stream != nullptr && streams_.count(stream) != 0;
}

MMRESULT TCodecService::StreamOpen(HACMSTREAM* stream, const TACMWaveFormat* in,
                                   const TACMWaveFormat* out, std::uint32_t flags) {
    // Cleared first, so the caller sees null on every path that does not open a stream.
    if (stream) *stream = nullptr;
    if (flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    if (flags & ACM_STREAMOPENF_ASYNC) return MMSYSERR_INVALFLAG;  // no callback to notify
    if (!in || !out || (!stream && !(flags & ACM_STREAMOPENF_QUERY))) return MMSYSERR_INVALPARAM;
    if (in->cbSize > TACMWaveFormat::MaxExtra || out->cbSize > TACMWaveFormat::MaxExtra)
        return MMSYSERR_INVALPARAM;

    // The driver of each non-PCM side is asked in turn; a PCM-to-PCM pair has no driver here.
    std::shared_ptr<TCodecDriver> candidates[2];
    {
        std::lock_guard lock(mutex_);
        int n = 0;
        // Example: CELP in and PCM out gives candidates[0] = the CELP driver, and nothing more
        // when no driver is under PCM; when both tags map to the same driver, it is asked only
        // once.
        for (std::uint16_t tag : {in->wFormatTag, out->wFormatTag}) {
            auto it = drivers_.find(tag);
            if (it != drivers_.end() && (n == 0 || candidates[0] != it->second))
                candidates[n++] = it->second;
        }
    }
    // The first result other than ACMERR_NOTPOSSIBLE is the one reported; with no candidate at
    // all, the pair is ACMERR_NOTPOSSIBLE.
    MMRESULT failure = ACMERR_NOTPOSSIBLE;
    for (auto& driver : candidates) {
        if (!driver) continue;
        std::unique_ptr<TCodecStream> s;
        const MMRESULT r = driver->Open(*in, *out, flags, s);
        if (r == MMSYSERR_NOERROR) {
            // A query creates no entry and leaves *stream null.
            if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
            if (!s) return MMSYSERR_NOMEM;
            // The nothrow new and the catch below turn allocation failure into MMSYSERR_NOMEM;
            // deleting the entry destroys the stream just opened.
            auto* entry = new (std::nothrow) TACMStreamEntry{driver, std::move(s), 0};
            if (!entry) return MMSYSERR_NOMEM;
            try {
                std::lock_guard lock(mutex_);
                streams_.insert(entry);
            } catch (const std::bad_alloc&) {
                delete entry;
                return MMSYSERR_NOMEM;
            }
            *stream = entry;
            return MMSYSERR_NOERROR;
        }
        if (failure == ACMERR_NOTPOSSIBLE) failure = r;
    }
    return failure;
}

MMRESULT TCodecService::StreamSize(HACMSTREAM stream, std::uint32_t input, std::uint32_t* output,
                                   std::uint32_t flags) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (flags & ~ACM_STREAMSIZEF_DESTINATION) return MMSYSERR_INVALFLAG;
    if (!output) return MMSYSERR_INVALPARAM;
    // Goes through a local, so *output is untouched when the stream fails.
    std::uint32_t size = 0;
    const MMRESULT r = stream->Stream->Size(input, size, flags);
    if (r == MMSYSERR_NOERROR) *output = size;
    return r;
}

MMRESULT TCodecService::StreamPrepareHeader(HACMSTREAM stream, TACMStreamHeader* header,
                                            std::uint32_t flags) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (!header || header->cbStruct != sizeof(TACMStreamHeader)) return MMSYSERR_INVALPARAM;
    // A header already prepared is accepted again without being counted twice, so one unprepare
    // undoes both.
    if (header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) return MMSYSERR_NOERROR;
    if (!header->pbSrc || header->cbSrcLength == 0 || !header->pbDst || header->cbDstLength == 0)
        return MMSYSERR_INVALPARAM;
    // Remembers the lengths as prepared. Example: prepared with cbSrcLength 320, a later convert
    // with 160 proceeds, while one with 400 gets MMSYSERR_INVALPARAM.
    header->dwReservedDriver[ReservedSrcLength] = header->cbSrcLength;
    header->dwReservedDriver[ReservedDstLength] = header->cbDstLength;
    StoreOwner(*header, stream);
    // Assignment rather than OR, so every other status bit, DONE included, is cleared.
    header->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    std::lock_guard lock(mutex_);
    ++stream->PreparedHeaders;
    return MMSYSERR_NOERROR;
}

MMRESULT TCodecService::StreamConvert(HACMSTREAM stream, TACMStreamHeader* header,
                                      std::uint32_t flags) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (flags &
        ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!header || header->cbStruct != sizeof(TACMStreamHeader)) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // A header prepared on another stream is refused here, before any buffer is touched.
    if (!OwnedBy(*header, stream)) return MMSYSERR_INVALPARAM;
    if (header->fdwStatus & ACMSTREAMHEADER_STATUSF_INQUEUE) return ACMERR_BUSY;
    // Lengths may shrink after preparing, never grow.
    if (header->cbSrcLength > header->dwReservedDriver[ReservedSrcLength] ||
        header->cbDstLength > header->dwReservedDriver[ReservedDstLength])
        return MMSYSERR_INVALPARAM;

    // DONE and the used counts are reset before the call and DONE is set after it whatever the
    // result, so a failed conversion still reads as done, with whatever counts the stream left.
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    // START, END and BLOCKALIGN reach the stream unchanged; what they mean is up to the stream.
    const MMRESULT r =
        stream->Stream->Convert(header->pbSrc, header->cbSrcLength, header->cbSrcLengthUsed,
                                header->pbDst, header->cbDstLength, header->cbDstLengthUsed, flags);
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return r;
}

MMRESULT TCodecService::StreamReset(HACMSTREAM stream, std::uint32_t flags) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    // Only the stream's own state is reset; prepared headers stay prepared.
    return stream->Stream->Reset();
}

MMRESULT TCodecService::StreamUnprepareHeader(HACMSTREAM stream, TACMStreamHeader* header,
                                              std::uint32_t flags) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (!header || header->cbStruct != sizeof(TACMStreamHeader)) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (!OwnedBy(*header, stream)) return MMSYSERR_INVALPARAM;
    if (header->fdwStatus & ACMSTREAMHEADER_STATUSF_INQUEUE) return ACMERR_BUSY;
    // Only PREPARED is cleared; DONE stays as it was.
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    std::lock_guard lock(mutex_);
    --stream->PreparedHeaders;
    return MMSYSERR_NOERROR;
}

MMRESULT TCodecService::StreamClose(HACMSTREAM stream, std::uint32_t flags) {
    {
        // Lookup, busy check and erase happen under one lock, so of two closes of the same handle
        // only one succeeds and the other gets MMSYSERR_INVALHANDLE.
        std::lock_guard lock(mutex_);
        if (!stream || streams_.count(stream) == 0) return MMSYSERR_INVALHANDLE;
        if (flags != 0) return MMSYSERR_INVALFLAG;
        // Every header prepared on the stream must be unprepared first.
        if (stream->PreparedHeaders > 0) return ACMERR_BUSY;
        streams_.erase(stream);
    }
    // Deleted outside the lock; once erased, the handle fails every Valid check.
    delete stream;
    return MMSYSERR_NOERROR;
}

}  // namespace orvane
