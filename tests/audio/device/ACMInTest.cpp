/*
 * Tests TACMIn against TFakeSoundBackend. A test records audio into the fake capture stream and
 * then calls Pump, which hands each completed buffer to OnBufferFull within that call. The fixture
 * uses 3840-byte buffers, which hold 1920 16-bit samples or 240 ms at 8000 Hz, and keeps every
 * delivered buffer in frames as samples. The cases cover buffer circulation, hold hints, a full
 * queue, late completions after Close, Open failures, resampling, handler exceptions, device loss
 * and the notifier.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "DeviceTestUtil.h"
#include "audio/device/ACMIn.h"
#include "audio/device/FakeSoundBackend.h"

namespace orvane {
namespace {

using test::Pcm8k;
using test::Ramp;
constexpr auto Capture = TSoundDirection::Capture;

struct ACMInTest : ::testing::Test {
    TFakeSoundBackend fake;
    TACMIn in{{}, fake};
    std::vector<std::vector<std::int16_t>> frames;

    void SetUp() override {
        in.SetBufferSize(3840);
        // Copies each delivered buffer into its own vector so that frames keeps it after the call,
        // and checks that the sender is this component.
        in.OnBufferFull = [this](TACMIn& sender, const std::uint8_t* data, std::int32_t size) {
            EXPECT_EQ(&sender, &in);
            frames.push_back(test::AsSamples(data, static_cast<std::size_t>(size)));
        };
    }
    TFakeSoundBackend::TStream& Stream() { return *fake.Stream(Capture); }

    // Returns the message of an EACMIn thrown by f, or an empty string when f returns normally;
    // the EACMIn must also give EACMIn as its class name, and other exceptions pass through.
    template <class F>
    static std::string Raised(F f) {
        try {
            f();
        } catch (const EACMIn& e) {
            EXPECT_STREQ(e.ClassName(), "EACMIn");
            return e.what();
        }
        return "";
    }
};

TEST_F(ACMInTest, BuffersCirculateAndDeliverWholeFramesInOrder) {
    in.Open(Pcm8k());
    ASSERT_TRUE(in.Active());
    EXPECT_EQ(in.BufferCount(), 4u);
    EXPECT_TRUE(Stream().Started());
    EXPECT_EQ(Stream().Rate(), 8000);

    // Ten frames in odd-sized chunks, pumped now and then: every frame whole and in order.
    const auto audio = Ramp(1920 * 10);
    for (std::size_t i = 0; i < audio.size(); i += 1000) {
        std::vector<std::int16_t> chunk(audio.begin() + i,
                                        audio.begin() + std::min(audio.size(), i + 1000));
        Stream().Record(chunk, 333);
        // Pump runs only at every third 1000-sample chunk, so several buffers complete between
        // pumps and chunks straddle buffer ends, yet fewer than four buffers fill in that time, so
        // nothing is dropped.
        if (i % 3000 == 0) in.Pump();
    }
    in.Pump();
    ASSERT_EQ(frames.size(), 10u);
    for (std::size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ(frames[f], std::vector<std::int16_t>(audio.begin() + f * 1920,
                                                       audio.begin() + (f + 1) * 1920));
    EXPECT_EQ(in.BufferCount(), 4u);
}

TEST_F(ACMInTest, ShortPeriodsMayBeHeldFromABlocksStartToShortlyBeforeItsEnd) {
    // A period of 0.02 s is 160 samples at 8000 Hz, so one 1920-sample buffer spans twelve
    // periods.
    in.SetPeriod(0.02);
    in.Open(Pcm8k());
    const auto period = Ramp(160);
    const double margin = TCaptureStream::HoldMarginPeriods * 0.02;
    auto record = [&](int periods) {
        Stream().Holds.clear();
        for (int i = 0; i < periods; ++i) Stream().Record(period);
        return Stream().Holds;
    };
    // The first period of a block: the rest of it is not needed before it has been recorded.
    EXPECT_DOUBLE_EQ(record(1)[0], 1760.0 / 8000 - margin);
    // Once per block: later in it, what was held may still be on its way.
    for (double h : record(11)) EXPECT_EQ(h, 0.0);
    // The owner has not taken the finished block yet: nothing to wait for is known.
    EXPECT_EQ(record(1)[0], 0.0);
    // Thirteen periods so far: the first block is full and one period of the second is in.
    in.Pump();
    ASSERT_EQ(frames.size(), 1u);
    // Two periods into the second block, ten remain: 1600 / 8000 = 0.2 s, less the margin.
    EXPECT_DOUBLE_EQ(record(1)[0], 1600.0 / 8000 - margin);
    // A delivery that leaves less of the block than the margin: nothing worth holding.
    record(11);
    // The eleven periods complete the second block and put one period into the third.
    in.Pump();
    ASSERT_EQ(frames.size(), 2u);
    Stream().Holds.clear();
    // The third block already holds 160 samples, so 1800 more run 40 samples past its end in a
    // single call.
    Stream().Record(Ramp(1800));
    EXPECT_EQ(Stream().Holds.at(0), 0.0);
}

TEST_F(ACMInTest, WithoutAPeriodNothingIsHeld) {
    in.Open(Pcm8k());
    Stream().Record(Ramp(1920 * 2), 160);
    for (double h : Stream().Holds) EXPECT_EQ(h, 0.0);
}

TEST_F(ACMInTest, FullQueueDropsTheNewestAudio) {
    in.Open(Pcm8k());
    // Six frames while the owner is away: four buffers take the first four.
    const auto audio = Ramp(1920 * 6);
    // 11520 samples arrive with no Pump: the four buffers take the first 7680, and the remaining
    // 3840, two buffers' worth, are counted as dropped.
    Stream().Record(audio, 160);
    in.Pump();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3],
              std::vector<std::int16_t>(audio.begin() + 3 * 1920, audio.begin() + 4 * 1920));
    EXPECT_EQ(in.Device()->Dropped(), 2u * 1920);
    // Recording goes on into the re-queued buffers.
    const auto more = Ramp(1920, 5000);
    // Pump re-queued the four buffers, so the next 1920 samples fill one of them again.
    Stream().Record(more);
    in.Pump();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[4], more);
}

TEST_F(ACMInTest, LateCompletionsAfterCloseCallNothingAndFreeNothingTwice) {
    in.Open(Pcm8k());
    Stream().Record(Ramp(1920 + 500));  // one full buffer, one partly filled
    in.Close();
    EXPECT_FALSE(in.Active());
    EXPECT_EQ(in.BufferCount(), 0u);
    in.Pump();
    EXPECT_TRUE(frames.empty());

    // The old device's completions never reach the buffers of the next open.
    in.Open(Pcm8k());
    // These 700 samples sit in a buffer of a device that is closed before any Pump, so none of
    // them may appear after the reopen.
    Stream().Record(Ramp(700));
    in.Close();
    in.Open(Pcm8k());
    in.Pump();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(in.BufferCount(), 4u);
    const auto audio = Ramp(1920, 77);
    Stream().Record(audio);
    in.Pump();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], audio);
}

TEST_F(ACMInTest, CompletionWithoutDataCallsTheHandlerWithSizeZero) {
    in.Open(Pcm8k());
    in.Device()->Reset();  // completes every queued buffer as it is: empty
    in.Pump();
    // Each of the four queued buffers arrives as an empty frame.
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_TRUE(f.empty());
    // They went back to the device.
    const auto audio = Ramp(1920);
    Stream().Record(audio);
    in.Pump();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[4], audio);
}

TEST_F(ACMInTest, SettingsWhileActiveWaitForTheNextOpen) {
    in.SetNumBuffers(3);
    in.Open(Pcm8k());
    in.SetBufferSize(100);
    in.SetNumBuffers(8);
    // Values set while active are not yet visible: size and count read back as before.
    EXPECT_EQ(in.BufferSize(), 3840u);
    EXPECT_EQ(in.NumBuffers(), 3);
    // Open while active keeps the old format and the device.
    in.Open(test::Pcm8k());
    auto other = MakeWaveFormat(PcmFormatTag, 1, 16000, 32000, 2, 16);
    in.Open(other);
    EXPECT_EQ(in.Format(), Pcm8k());
    // Reopening with the same format or with a 16 kHz one still leaves the device opened only
    // once.
    EXPECT_EQ(fake.OpenCount(), 1);
    EXPECT_EQ(in.BufferCount(), 3u);
    in.Close();
    // 320 bytes hold 160 samples, so a single 20 ms record fills exactly one buffer.
    in.SetBufferSize(320);
    in.SetNumBuffers(8);
    in.Open(Pcm8k());
    EXPECT_EQ(in.BufferCount(), 8u);
    Stream().Record(Ramp(160));
    in.Pump();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 160u);
    // Even while active, where valid counts are only deferred, 1 and 65 raise EACMIn at once.
    EXPECT_NE(Raised([&] { in.SetNumBuffers(1); }), "");
    EXPECT_NE(Raised([&] { in.SetNumBuffers(65); }), "");
}

TEST_F(ACMInTest, OpenFailuresNameTheStepAndLeaveNothingBehind) {
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
        TACMWaveFormat Format;
        std::string Message;
    };
    auto* mic = fake.Device(Capture);
    // Each case arranges one fault, and its message names the failing step before the description.
    // The rate case fails because the device accepts neither 8000 nor its default 44100, and a
    // 1-byte buffer holds no whole 16-bit sample.
    const std::vector<Case> cases = {
        {"no device", [&] { in.SetDeviceName("Nowhere"); }, Pcm8k(),
         "WaveIn-Open The specified resource does not exist."},
        {"busy", [&] { mic->OpenError = TDeviceFault::Busy; }, Pcm8k(),
         "WaveIn-Open The specified resource is already in use."},
        {"refuses the rate and its own", [&] { mic->Rates = {48000}, mic->DefaultRate = 44100; },
         Pcm8k(), "WaveIn-Open Unsupported audio format."},
        {"not PCM", [] {}, MakeWaveFormat(CelpFormatTag, 1, 8000, 600, 12, 16),
         "WaveIn-Open Unsupported audio format."},
        {"stereo", [] {}, MakeWaveFormat(PcmFormatTag, 2, 8000, 32000, 4, 16),
         "WaveIn-Open Unsupported audio format."},
        {"library code",
         [&] {
             mic->OpenError = {TDeviceFault::Library, -9999};
         },
         Pcm8k(), "WaveIn-Open raised an unknown error (code #-9999)"},
        {"start",
         [&] {
             mic->StartError = {TDeviceFault::Library, -9985};
         },
         Pcm8k(), "WaveIn-Start raised an unknown error (code #-9985)"},
        {"empty buffers", [&] { in.SetBufferSize(1); }, Pcm8k(),
         "WaveIn-PrepareHeader At least one parameter is invalid."},
    };
    // Every case starts from the same device name, buffer size and fresh fake microphone, so one
    // case's fault cannot carry into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        in.SetDeviceName("");
        in.SetBufferSize(3840);
        *mic = TFakeSoundBackend::TDevice{"Fake Microphone", Capture, 8000, true, {}, {}, {}};
        c.Arrange();
        EXPECT_EQ(Raised([&] { in.Open(c.Format); }), c.Message);
        EXPECT_FALSE(in.Active());
        EXPECT_EQ(in.BufferCount(), 0u);
        EXPECT_EQ(fake.StreamCount(), 0u);
    }
    // And a later open works.
    *mic = TFakeSoundBackend::TDevice{"Fake Microphone", Capture, 8000, true, {}, {}, {}};
    in.SetBufferSize(3840);
    in.Open(Pcm8k());
    EXPECT_TRUE(in.Active());
}

TEST_F(ACMInTest, DeviceThatRefusesTheRateIsResampled) {
    auto* mic = fake.Device(Capture);
    // The only offered rate is also the default, so capture runs at 48000 and is converted down,
    // unlike the failing rate case above.
    mic->Rates = {48000};
    mic->DefaultRate = 48000;
    in.Open(Pcm8k());
    ASSERT_EQ(Stream().Rate(), 48000);
    EXPECT_EQ(in.Device()->DeviceRate(), 48000);
    Stream().Record(test::Sine(48000, 1000, 48000), 480);  // one second of a 1 kHz tone
    in.Pump();
    ASSERT_GE(frames.size(), 3u);  // 4 buffers of 240 ms; a little stays in the filter
    std::vector<std::int16_t> all;
    for (const auto& f : frames) {
        EXPECT_EQ(f.size(), 1920u);
        all.insert(all.end(), f.begin(), f.end());
    }
    // A zero-crossing rate within 20 Hz of 1000 shows that the tone keeps its pitch through the
    // conversion.
    EXPECT_NEAR(test::ZeroCrossingRate(all, 8000), 1000, 20);
}

TEST_F(ACMInTest, HandlerExceptionLeavesThatBufferOutAndRecordingGoesOn) {
    in.Open(Pcm8k());
    int calls = 0;
    in.OnBufferFull = [&](TACMIn&, const std::uint8_t*, std::int32_t) {
        if (++calls == 1) throw std::runtime_error("handler failed");
    };
    Stream().Record(Ramp(1920 * 2));
    // The handler's exception leaves Pump after that one buffer, and that buffer is not handed
    // back to the device.
    EXPECT_THROW(in.Pump(), std::runtime_error);
    EXPECT_EQ(calls, 1);
    in.Pump();  // the second completion was waiting
    EXPECT_EQ(calls, 2);
    // Three buffers still circulate.
    Stream().Record(Ramp(1920 * 5));
    in.Pump();
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(in.BufferCount(), 4u);
}

TEST_F(ACMInTest, LostDeviceIsReportedOnceAndALaterOpenWorks) {
    std::vector<std::string> errors;
    in.OnDeviceError = [&](const std::string& m) { errors.push_back(m); };
    in.Open(Pcm8k());
    Stream().Record(Ramp(500));
    // Fail ends the stream, and the 500 samples recorded before it are never delivered.
    Stream().Fail();
    in.Pump();
    in.Pump();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "WaveIn-Device The specified resource does not exist.");
    EXPECT_FALSE(in.Active());
    EXPECT_EQ(in.BufferCount(), 0u);
    // The component closes itself: no buffers and no stream remain.
    EXPECT_EQ(fake.StreamCount(), 0u);
    EXPECT_TRUE(frames.empty());

    in.Open(Pcm8k());
    Stream().Record(Ramp(1920));
    in.Pump();
    EXPECT_EQ(frames.size(), 1u);

    // Without a handler the loss leaves Pump as EACMIn, once.
    in.OnDeviceError = nullptr;
    Stream().Fail();
    EXPECT_EQ(Raised([&] { in.Pump(); }), "WaveIn-Device The specified resource does not exist.");
    // Only the first Pump after the loss raises.
    EXPECT_EQ(Raised([&] { in.Pump(); }), "");
}

TEST(ACMInNotifyTest, NotifierWakesTheOwnerForACompletedBuffer) {
    TFakeSoundBackend fake;
    std::atomic<int> notified{0};
    // The first constructor argument is called when a buffer completes, so an owner can wait for
    // it instead of polling Pump.
    TACMIn in([&] { ++notified; }, fake);
    in.SetBufferSize(3840);
    int frames = 0;
    in.OnBufferFull = [&](TACMIn&, const std::uint8_t*, std::int32_t) { ++frames; };
    in.Open(Pcm8k());
    fake.Stream(Capture)->Record(Ramp(1000));
    // The stream holds 1000 of 1920 samples, and the pause gives a premature notify time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(notified, 0);  // no buffer is full yet
    // 920 more samples make exactly 1920, one full buffer.
    fake.Stream(Capture)->Record(Ramp(920));
    ASSERT_TRUE(test::Until([&] { return notified > 0; }, std::chrono::seconds(5)));
    in.Pump();
    EXPECT_EQ(frames, 1);
}

}  // namespace
}  // namespace orvane
