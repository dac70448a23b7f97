/*
 * Tests TCodecService, which opens and runs conversion streams through drivers installed by format
 * tag, using ACM-style results and flags. The tests cover which format pairs and flags open a
 * stream, how size queries round to whole CELP blocks, and the order a stream needs: prepare a
 * header, convert, unprepare, then close, after which the handle is refused. A final test checks
 * which tags the global service has installed.
 */
#include <gtest/gtest.h>

#include "FakeCodec.h"
#include "audio/CelpCodec.h"
#include "audio/CodecService.h"

namespace orvane {
namespace {

TEST(CodecService, PairsNoDriverConvertsAreNotPossible) {
    TCodecService service;
    service.Install(WAVE_FORMAT_CELP, std::make_shared<TCelpDriver>());
    const auto pcm = TCelpDriver::PcmFormat();
    const auto celp = TCelpDriver::CelpFormat(WAVE_FORMAT_CELP);
    // Variants that must be refused: PCM at 16000 Hz, and a CELP format whose cbSize claims 112
    // extra bytes.
    auto pcm16k = pcm;
    pcm16k.nSamplesPerSec = 16000;
    auto tooMuchExtra = celp;
    tooMuchExtra.cbSize = 112;

    struct Case {
        TACMWaveFormat in, out;
        std::uint32_t flags;
        MMRESULT expected;
    } cases[] = {
        {pcm, celp, 0, MMSYSERR_NOERROR},
        {celp, pcm, ACM_STREAMOPENF_NONREALTIME, MMSYSERR_NOERROR},
        {pcm, pcm, 0, ACMERR_NOTPOSSIBLE},  // no PCM converter
        {pcm, TCelpDriver::CelpFormat(WAVE_FORMAT_CELP_ALT), 0,
         ACMERR_NOTPOSSIBLE},                   // tag not installed
        {pcm16k, celp, 0, ACMERR_NOTPOSSIBLE},  // driver refuses the rate
        {celp, celp, 0, ACMERR_NOTPOSSIBLE},
        {tooMuchExtra, pcm, 0, MMSYSERR_INVALPARAM},
        {pcm, celp, 0x80, MMSYSERR_INVALFLAG},
        {pcm, celp, ACM_STREAMOPENF_ASYNC, MMSYSERR_INVALFLAG},
    };
    for (const auto& c : cases) {
        HACMSTREAM h = nullptr;
        EXPECT_EQ(service.StreamOpen(&h, &c.in, &c.out, c.flags), c.expected)
            << c.in.wFormatTag << "->" << c.out.wFormatTag << " flags " << c.flags;
        // A handle is written only when the open succeeds, and each one is closed again.
        EXPECT_EQ(h != nullptr, c.expected == MMSYSERR_NOERROR);
        if (h) {
            EXPECT_EQ(service.StreamClose(h, 0), MMSYSERR_NOERROR);
        }
    }
    // A query needs no handle pointer and opens nothing; the zero count also confirms that every
    // stream opened above was closed.
    EXPECT_EQ(service.StreamOpen(nullptr, &pcm, &celp, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(service.OpenStreamCount(), 0);
}

// One block is 12 coded bytes or 160 samples (320 PCM bytes). For example, 2048 PCM bytes are 1024
// samples, 6.4 blocks, rounded up to 7 blocks, so 84 bytes. A 13-byte source is 2 blocks, so 640
// bytes.
TEST(CodecService, CelpSizeQueriesRoundToWholeBlocks) {
    TCodecService service;
    service.Install(WAVE_FORMAT_CELP, std::make_shared<TCelpDriver>());
    const auto pcm = TCelpDriver::PcmFormat();
    const auto celp = TCelpDriver::CelpFormat(WAVE_FORMAT_CELP);
    HACMSTREAM enc = nullptr, dec = nullptr;
    ASSERT_EQ(service.StreamOpen(&enc, &pcm, &celp, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(service.StreamOpen(&dec, &celp, &pcm, 0), MMSYSERR_NOERROR);
    struct Case {
        HACMSTREAM s;
        std::uint32_t input, flags, output;
    } cases[] = {
        {enc, 3840, ACM_STREAMSIZEF_SOURCE, 144},
        {enc, 2048, ACM_STREAMSIZEF_SOURCE, 84},
        {enc, 1, ACM_STREAMSIZEF_SOURCE, 12},
        {enc, 144, ACM_STREAMSIZEF_DESTINATION, 3840},
        {dec, 144, ACM_STREAMSIZEF_SOURCE, 3840},
        {dec, 13, ACM_STREAMSIZEF_SOURCE, 640},
        {dec, 3840, ACM_STREAMSIZEF_DESTINATION, 144},
    };
    for (const auto& c : cases) {
        std::uint32_t out = 0;
        EXPECT_EQ(service.StreamSize(c.s, c.input, &out, c.flags), MMSYSERR_NOERROR);
        EXPECT_EQ(out, c.output) << c.input;
    }
    std::uint32_t out = 0;
    // A zero-length source, and a 300-byte destination that holds no whole 320-byte block, both
    // give ACMERR_NOTPOSSIBLE.
    EXPECT_EQ(service.StreamSize(enc, 0, &out, 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(service.StreamSize(dec, 300, &out, ACM_STREAMSIZEF_DESTINATION), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(service.StreamClose(enc, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.StreamClose(dec, 0), MMSYSERR_NOERROR);
}

// The header protocol: prepare before convert, unprepare before close, stale handles refused.
TEST(CodecService, HeadersAndHandlesFollowTheProtocol) {
    // The fake driver under tag 0x42 copies source to destination, as the checks on
    // cbDstLengthUsed and dst[2] show.
    auto fake = std::make_shared<test::TFakeBehaviour>();
    TCodecService service;
    service.Install(0x42, std::make_shared<test::TFakeDriver>(fake));
    auto in = TCelpDriver::PcmFormat(), out = in;
    out.wFormatTag = 0x42;
    HACMSTREAM h = nullptr;
    ASSERT_EQ(service.StreamOpen(&h, &in, &out, 0), MMSYSERR_NOERROR);

    std::uint8_t src[64] = {1, 2, 3}, dst[64] = {};
    TACMStreamHeader hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = src;
    hdr.cbSrcLength = 64;
    hdr.pbDst = dst;
    hdr.cbDstLength = 64;
    const std::uint32_t whole = ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;

    // Before the header is prepared, both converting and unpreparing are refused.
    EXPECT_EQ(service.StreamConvert(h, &hdr, whole), ACMERR_UNPREPARED);
    EXPECT_EQ(service.StreamUnprepareHeader(h, &hdr, 0), ACMERR_UNPREPARED);
    TACMStreamHeader badSize = hdr;
    // A header whose cbStruct does not match the structure size is refused at prepare time.
    badSize.cbStruct = 84;
    EXPECT_EQ(service.StreamPrepareHeader(h, &badSize, 0), MMSYSERR_INVALPARAM);
    ASSERT_EQ(service.StreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    // 0x100 is not a known convert flag.
    EXPECT_EQ(service.StreamConvert(h, &hdr, 0x100), MMSYSERR_INVALFLAG);
    EXPECT_EQ(service.StreamConvert(h, &hdr, whole), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.cbDstLengthUsed, 64u);
    EXPECT_EQ(dst[2], 3);

    hdr.cbSrcLength = 65;  // may not grow beyond what was prepared
    EXPECT_EQ(service.StreamConvert(h, &hdr, whole), MMSYSERR_INVALPARAM);
    hdr.cbSrcLength = 64;

    EXPECT_EQ(service.StreamClose(h, 0), ACMERR_BUSY);  // header still prepared
    EXPECT_EQ(service.StreamUnprepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.StreamClose(h, 0), MMSYSERR_NOERROR);

    std::uint32_t size = 0;
    // Once closed, the handle is refused by every call, including a second close; a null handle is
    // refused too.
    EXPECT_EQ(service.StreamSize(h, 64, &size, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service.StreamPrepareHeader(h, &hdr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service.StreamConvert(h, &hdr, whole), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service.StreamReset(h, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service.StreamClose(h, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service.StreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

// The global service answers queries for the main CELP tag but does not install the alternate tag.
TEST(CodecService, GlobalServiceHasTheCelpDriverUnderItsMainTag) {
    const auto pcm = TCelpDriver::PcmFormat();
    const auto celp = TCelpDriver::CelpFormat(WAVE_FORMAT_CELP);
    const auto alt = TCelpDriver::CelpFormat(WAVE_FORMAT_CELP_ALT);
    auto& global = TCodecService::Global();
    EXPECT_EQ(global.StreamOpen(nullptr, &pcm, &celp, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(global.StreamOpen(nullptr, &alt, &pcm, ACM_STREAMOPENF_QUERY), ACMERR_NOTPOSSIBLE);
}

}  // namespace
}  // namespace orvane
