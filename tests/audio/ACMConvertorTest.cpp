#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "FakeCodec.h"
#include "audio/ACMConvertor.h"

namespace orvane {
namespace {

constexpr std::uint16_t FakeTag = 0x0042;

struct ACMConvertorTest : ::testing::Test {
    std::shared_ptr<test::TFakeBehaviour> fake = std::make_shared<test::TFakeBehaviour>();
    TCodecService service;
    TACMConvertor conv{service};

    void SetUp() override {
        service.Install(FakeTag, std::make_shared<test::TFakeDriver>(fake));
        conv.ACMFormatOut.wFormatTag = FakeTag;
    }

    // The message of the EACMConvertor that `f` raises, or "" when it raises none.
    template <class F>
    static std::string Raised(F f) {
        try {
            f();
        } catch (const EACMConvertor& e) {
            EXPECT_STREQ(e.ClassName(), "EACMConvertor");
            return e.what();
        }
        return "";
    }

    void ExpectClosed() {
        EXPECT_FALSE(conv.Active());
        EXPECT_EQ(conv.BufferIn(), nullptr);
        EXPECT_EQ(conv.BufferOut(), nullptr);
        EXPECT_EQ(service.OpenStreamCount(), 0);
    }
};

TEST_F(ACMConvertorTest, ConstructedInactiveWithTheDefaults) {
    TACMConvertor fresh(service);
    EXPECT_FALSE(fresh.Active());
    EXPECT_FALSE(fresh.UseRealTime());
    EXPECT_EQ(fresh.InputBufferSize(), 2048u);
    EXPECT_EQ(fresh.ACMFormatIn, MakeWaveFormat(WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8));
    EXPECT_EQ(fresh.ACMFormatOut, fresh.ACMFormatIn);
    EXPECT_EQ(fresh.BufferIn(), nullptr);
}

TEST_F(ACMConvertorTest, OpenAndCloseWalkTheStates) {
    conv.SetActive(true);
    EXPECT_TRUE(conv.Active());
    EXPECT_EQ(fake->LastOpenFlags, ACM_STREAMOPENF_NONREALTIME);
    EXPECT_EQ(fake->LastSizeInput, 2048u);
    EXPECT_EQ(conv.OutputBufferSize(), 100u);
    EXPECT_NE(conv.BufferIn(), nullptr);
    EXPECT_NE(conv.BufferOut(), nullptr);
    EXPECT_EQ(service.OpenStreamCount(), 1);

    conv.SetActive(true);  // same value: no second stream
    EXPECT_EQ(fake->Opens, 1);
    EXPECT_EQ(service.OpenStreamCount(), 1);

    EXPECT_EQ(Raised([&] { conv.SetInputBufferSize(512); }),
              "You cannot change the buffer size while active.");
    EXPECT_EQ(conv.InputBufferSize(), 2048u);
    EXPECT_EQ(Raised([&] { conv.SetUseRealTime(true); }),
              "You cannot change the real time flag while active.");
    EXPECT_FALSE(conv.UseRealTime());

    conv.SetActive(false);
    ExpectClosed();
    conv.SetActive(false);  // already closed: nothing to do

    conv.SetInputBufferSize(512);
    conv.SetUseRealTime(true);
    conv.SetActive(true);
    EXPECT_EQ(fake->LastOpenFlags, 0u);
    EXPECT_EQ(fake->LastSizeInput, 512u);
}

TEST_F(ACMConvertorTest, DestroyingAnActiveConvertorClosesItsStream) {
    {
        TACMConvertor local(service);
        local.ACMFormatOut.wFormatTag = FakeTag;
        local.SetActive(true);
        EXPECT_EQ(service.OpenStreamCount(), 1);
    }
    EXPECT_EQ(service.OpenStreamCount(), 0);
}

TEST_F(ACMConvertorTest, ConvertHandsTheWholeBufferAndZeroesTheUnusedOutput) {
    fake->DstUsed = 40;  // fewer bytes than the output size of 100
    conv.SetActive(true);
    for (std::uint32_t i = 0; i < conv.InputBufferSize(); ++i)
        conv.BufferIn()[i] = static_cast<std::uint8_t>(i + 1);
    std::memset(conv.BufferOut(), 0xAA, conv.OutputBufferSize());

    EXPECT_EQ(conv.Convert(), 40u);
    EXPECT_EQ(fake->LastConvertFlags, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    EXPECT_EQ(fake->LastSrcLength, 2048u);
    EXPECT_EQ(fake->Resets, 1);
    EXPECT_EQ(std::memcmp(conv.BufferOut(), conv.BufferIn(), 40), 0);
    for (std::uint32_t i = 40; i < conv.OutputBufferSize(); ++i)
        ASSERT_EQ(conv.BufferOut()[i], 0) << i;
}

TEST_F(ACMConvertorTest, ConvertWhileInactiveReportsAnInvalidHandle) {
    EXPECT_EQ(Raised([&] { conv.Convert(); }),
              "acmStreamConvert: The specified handle is invalid.");
}

// Every listed code, and one that is not, as the open step reports it.
TEST_F(ACMConvertorTest, OpenFailuresCarryTheTextOfTheirCode) {
    const std::pair<MMRESULT, std::string> cases[] = {
        {5, "acmStreamOpen: The specified handle is invalid."},
        {6,
         "acmStreamOpen: A suitable driver is not available to provide valid format selections."},
        {7, "acmStreamOpen: The system is unable to allocate resources."},
        {10, "acmStreamOpen: At least one flag is invalid."},
        {11, "acmStreamOpen: At least one parameter is invalid."},
        {512, "acmStreamOpen: The requested operation cannot be performed."},
        {513, "acmStreamOpen: The conversion stream is already in use."},
        {514, "acmStreamOpen: Cannot perform this action on a header that has not been prepared."},
        {99, "acmStreamOpen: raised an unknown error (code #99)"},
        {0xFFFFFFFF, "acmStreamOpen: raised an unknown error (code #4294967295)"},
    };
    for (const auto& [code, text] : cases) {
        fake->OpenResult = code;
        EXPECT_EQ(Raised([&] { conv.SetActive(true); }), text) << code;
        ExpectClosed();
    }
}

// A step after the stream was opened fails: the stream is closed again and no buffer is kept.
TEST_F(ACMConvertorTest, LaterOpenStepFailuresLeaveNothingOpen) {
    fake->SizeResult = ACMERR_NOTPOSSIBLE;
    EXPECT_EQ(Raised([&] { conv.SetActive(true); }),
              "acmStreamSize: The requested operation cannot be performed.");
    ExpectClosed();

    fake->SizeResult = MMSYSERR_NOERROR;
    fake->OutputSize = 0;  // nothing to prepare a header for
    EXPECT_EQ(Raised([&] { conv.SetActive(true); }),
              "acmStreamPrepareHeader: At least one parameter is invalid.");
    ExpectClosed();

    fake->OutputSize = 100;
    conv.SetActive(true);
    EXPECT_TRUE(conv.Active());
}

TEST_F(ACMConvertorTest, ConvertAndResetFailuresNameTheirStep) {
    conv.SetActive(true);
    fake->ConvertResult = MMSYSERR_NOMEM;
    EXPECT_EQ(Raised([&] { conv.Convert(); }),
              "acmStreamConvert: The system is unable to allocate resources.");
    fake->ConvertResult = MMSYSERR_NOERROR;
    fake->ResetResult = 600;
    EXPECT_EQ(Raised([&] { conv.Convert(); }),
              "acmStreamReset raised an unknown error (code #600)");
    fake->ResetResult = MMSYSERR_INVALPARAM;
    EXPECT_EQ(Raised([&] { conv.Convert(); }), "acmStreamReset At least one parameter is invalid.");
    EXPECT_TRUE(conv.Active());
}

TEST(WaveFormatPersistence, WritesLengthAndBlockAndReadsThemBack) {
    TACMWaveFormat f = MakeWaveFormat(WAVE_FORMAT_CELP, 1, 8000, 600, 12, 16);
    f.cbSize = 2;
    f.Extra[0] = 0xAB;
    f.Extra[110] = 0xCD;
    std::stringstream s;
    WriteWaveFormat(s, f);
    const std::string bytes = s.str();
    ASSERT_EQ(bytes.size(), 133u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x81\0\0\0", 4));
    EXPECT_EQ(bytes.substr(4, 8),
              std::string("\x70\0\x01\0\x40\x1f\0\0", 8));  // tag, channels, rate LE

    TACMWaveFormat back;
    ReadWaveFormat(s, back);
    EXPECT_EQ(back, f);
}

// A stored length other than 129 never writes past the block and leaves the stream after the
// record.
TEST(WaveFormatPersistence, OtherStoredLengthsAreReadSafely) {
    auto record = [](std::uint32_t len, std::size_t present) {
        std::string r{static_cast<char>(len), static_cast<char>(len >> 8),
                      static_cast<char>(len >> 16), static_cast<char>(len >> 24)};
        for (std::size_t i = 0; i < present; ++i) r += static_cast<char>(i + 1);
        return r;
    };
    TACMWaveFormat f;
    {  // short record: the rest of the block is zero
        std::stringstream s(record(10, 10) + "next");
        std::memset(static_cast<void*>(&f), 0x77, sizeof f);
        ReadWaveFormat(s, f);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&f);
        EXPECT_EQ(b[9], 10);
        EXPECT_EQ(b[10], 0);
        EXPECT_EQ(b[128], 0);
        std::string rest;
        s >> rest;
        EXPECT_EQ(rest, "next");
    }
    {  // long record: the block takes the first 129 bytes, the rest is skipped
        std::stringstream s(record(200, 200) + "next");
        ReadWaveFormat(s, f);
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&f)[128], 129);
        std::string rest;
        s >> rest;
        EXPECT_EQ(rest, "next");
    }
    const TACMWaveFormat before = f;
    for (auto [len, present] :
         {std::pair<std::uint32_t, std::size_t>{129, 50}, {0xFFFFFFFF, 300}, {4, 0}}) {
        std::stringstream s(record(len, present));
        EXPECT_THROW(ReadWaveFormat(s, f), EACMConvertor) << len;
        EXPECT_EQ(f, before) << len;
    }
    std::stringstream empty;
    EXPECT_THROW(ReadWaveFormat(empty, f), EACMConvertor);
}

}  // namespace
}  // namespace orvane
