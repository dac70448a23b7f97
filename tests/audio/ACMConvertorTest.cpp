/*
 * Tests TACMConvertor against a fake codec factory. Opening with SetActive picks encode or decode
 * from which side is PCM, takes the output size from the codec, and allocates both buffers.
 * Closing, or destroying an active convertor, releases the codec and the buffers. The fixture
 * shares one TFakeCodecs with the factory, so the test can read its counters (Alive, Made,
 * LastDirection) after the convertor has used it. Each failure raises an EACMConvertor whose
 * message names the failed call and leaves the convertor closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "FakeCodec.h"
#include "audio/ACMConvertor.h"

namespace orvane {
namespace {

// The tag the fake codec answers to; the "unknown tag" case shows that 0x0043 fails to open.
constexpr std::uint16_t FakeTag = 0x0042;

struct ACMConvertorTest : ::testing::Test {
    // Held by a shared_ptr so the fixture and the factory see the same counters and switches.
    std::shared_ptr<test::TFakeCodecs> fake = std::make_shared<test::TFakeCodecs>();
    TACMConvertor conv{test::FakeCodecs(fake)};

    // PCM in, the fake's coded format out, one frame of input.
    void SetUp() override {
        // Only the output tag changes and the input stays PCM, so opening encodes.
        conv.ACMFormatOut.FormatTag = FakeTag;
        // One PCM frame; the "not one frame" case shows that 2048 bytes fails at acmStreamSize.
        conv.SetInputBufferSize(TVoiceCodec::FrameBytes);
    }

    // The message of the EACMConvertor that `f` raises, or "" when it raises none.
    template <class F>
    static std::string Raised(F f) {
        // Only EACMConvertor is caught; any other exception escapes and fails the test.
        try {
            f();
        } catch (const EACMConvertor& e) {
            EXPECT_STREQ(e.ClassName(), "EACMConvertor");
            return e.what();
        }
        return "";
    }

    // Checks the convertor's own state and also that the fake holds no live codec.
    void ExpectClosed() {
        EXPECT_FALSE(conv.Active());
        EXPECT_EQ(conv.BufferIn(), nullptr);
        EXPECT_EQ(conv.BufferOut(), nullptr);
        EXPECT_EQ(conv.OutputBufferSize(), 0u);
        EXPECT_EQ(fake->Alive, 0);
    }
};

TEST_F(ACMConvertorTest, ConstructedInactiveWithTheDefaults) {
    TACMConvertor fresh;
    EXPECT_FALSE(fresh.Active());
    EXPECT_EQ(fresh.InputBufferSize(), 2048u);
    EXPECT_EQ(fresh.ACMFormatIn, MakeWaveFormat(PcmFormatTag, 1, 22050, 22050, 1, 8));
    EXPECT_EQ(fresh.ACMFormatOut, fresh.ACMFormatIn);
    EXPECT_EQ(fresh.BufferIn(), nullptr);
    // PCM to PCM is no codec's work.
    EXPECT_EQ(Raised([&] { fresh.SetActive(true); }),
              "acmStreamOpen: The requested operation cannot be performed.");
}

TEST_F(ACMConvertorTest, OpenAndCloseWalkTheStates) {
    conv.SetActive(true);
    EXPECT_TRUE(conv.Active());
    EXPECT_EQ(fake->LastDirection, TCodeDirection::Encode);
    EXPECT_EQ(conv.OutputBufferSize(), TVoiceCodec::CodedBytes);
    EXPECT_NE(conv.BufferIn(), nullptr);
    EXPECT_NE(conv.BufferOut(), nullptr);
    EXPECT_EQ(fake->Alive, 1);

    // Setting the current value again does nothing, so Made stays at 1.
    conv.SetActive(true);  // same value: no second codec
    EXPECT_EQ(fake->Made, 1);

    // The rejected size must leave the earlier size in place.
    EXPECT_EQ(Raised([&] { conv.SetInputBufferSize(512); }),
              "You cannot change the buffer size while active.");
    EXPECT_EQ(conv.InputBufferSize(), TVoiceCodec::FrameBytes);

    conv.SetActive(false);
    ExpectClosed();
    conv.SetActive(false);  // already closed: nothing to do

    // The other way round: coded in, PCM out, one coded frame of input.
    std::swap(conv.ACMFormatIn, conv.ACMFormatOut);
    // After the swap the input is coded, so it takes one coded frame and the output becomes one
    // PCM frame.
    conv.SetInputBufferSize(TVoiceCodec::CodedBytes);
    conv.SetActive(true);
    EXPECT_EQ(fake->LastDirection, TCodeDirection::Decode);
    EXPECT_EQ(conv.OutputBufferSize(), TVoiceCodec::FrameBytes);
}

TEST_F(ACMConvertorTest, DestroyingAnActiveConvertorFreesItsCodec) {
    {
        // The scope ends while the convertor is active, so only its destructor can release the
        // codec.
        TACMConvertor local{test::FakeCodecs(fake)};
        local.ACMFormatOut.FormatTag = FakeTag;
        local.SetInputBufferSize(TVoiceCodec::FrameBytes);
        local.SetActive(true);
        EXPECT_EQ(fake->Alive, 1);
    }
    EXPECT_EQ(fake->Alive, 0);
}

TEST_F(ACMConvertorTest, ConvertHandsTheWholeBufferAndZeroesTheUnusedOutput) {
    // The fake reports writing 40 bytes, and Convert passes that count through.
    fake->Written = 40;  // fewer bytes than the output size
    conv.SetActive(true);
    // Fills bytes 1, 2, 3 and so on, wrapping at 256, so the fake's copied bytes can be told
    // apart.
    for (std::uint32_t i = 0; i < conv.InputBufferSize(); ++i)
        conv.BufferIn()[i] = static_cast<std::uint8_t>(i + 1);
    // With the 0xAA prefill, a zero after byte 40 can only come from Convert clearing the unused
    // tail.
    std::memset(conv.BufferOut(), 0xAA, conv.OutputBufferSize());

    EXPECT_EQ(conv.Convert(), 40u);
    EXPECT_EQ(std::memcmp(conv.BufferOut(), conv.BufferIn(), 40), 0);
    for (std::uint32_t i = 40; i < conv.OutputBufferSize(); ++i)
        ASSERT_EQ(conv.BufferOut()[i], 0) << i;
}

TEST_F(ACMConvertorTest, FailuresNameWhatFailedAndLeaveItClosed) {
    // Before any open there is no stream, so Convert fails on the handle.
    EXPECT_EQ(Raised([&] { conv.Convert(); }),
              "acmStreamConvert: The specified handle is invalid.");

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string text;
    };
    const Case cases[] = {
        {"unknown tag", [&] { conv.ACMFormatOut.FormatTag = 0x0043; },
         "acmStreamOpen: The requested operation cannot be performed."},
        {"coded to coded", [&] { conv.ACMFormatIn.FormatTag = FakeTag; },
         "acmStreamOpen: The requested operation cannot be performed."},
        {"not one frame", [&] { conv.SetInputBufferSize(2048); },
         "acmStreamSize: The requested operation cannot be performed."},
        {"out of memory", [&] { fake->OutOfMemory = true; },
         "acmStreamOpen: The system is unable to allocate resources."},
    };
    // Each pass restores all four settings before arranging its case, so no case inherits the one
    // before it.
    for (const Case& c : cases) {
        conv.ACMFormatIn.FormatTag = PcmFormatTag;
        conv.ACMFormatOut.FormatTag = FakeTag;
        conv.SetInputBufferSize(TVoiceCodec::FrameBytes);
        fake->OutOfMemory = false;
        c.arrange();
        EXPECT_EQ(Raised([&] { conv.SetActive(true); }), c.text) << c.what;
        ExpectClosed();
    }
}

}  // namespace
}  // namespace orvane
