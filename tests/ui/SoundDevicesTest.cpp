// The sound card adapters on a fake sound system: device lists, opening the chosen devices, and
// the fallback to the default device when one goes away.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "audio/WaveFormat.h"
#include "audio/device/DeviceResult.h"
#include "audio/device/FakeSoundBackend.h"
#include "support/QtUntil.h"
#include "ui/SoundDevices.h"

using namespace orvane;
using namespace orvane::ui;
using Direction = TSoundDirection;

namespace {

// Four fake devices: each direction has a default built-in device and a non-default "USB Headset",
// so one name exists in both directions. The fallback and error callbacks record their texts into
// notes and errors.
struct SoundDevices : ::testing::Test {
    TFakeSoundBackend backend{{
        {"Built-in Microphone", Direction::Capture, 8000, true, {}, 0, 0},
        {"USB Headset", Direction::Capture, 8000, false, {}, 0, 0},
        {"Built-in Speakers", Direction::Playback, 8000, true, {}, 0, 0},
        {"USB Headset", Direction::Playback, 8000, false, {}, 0, 0},
    }};
    // Declared after backend, so backend is already built when the member initialisers run in
    // declaration order.
    TSoundDevices devices{backend};
    std::vector<std::string> notes, errors;
    // Mono, 8000 Hz, 16-bit PCM: 8000 × 2 = 16000 bytes a second, 2 bytes a block. A 3840-byte
    // buffer is 1920 samples, or 240 ms.
    const TACMWaveFormat pcm = MakeWaveFormat(WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16);

    // The callbacks are set before any test opens a device, so the first fallback is already
    // recorded.
    void SetUp() override {
        devices.OnDeviceFallback = [this](const std::string& t) { notes.push_back(t); };
        devices.OnDeviceError = [this](const std::string& t) { errors.push_back(t); };
    }
    // Runs the GUI thread's queued calls until done() or a generous deadline.
    template <class F>
    bool Until(F done) {
        // Five seconds is only the deadline. Until returns as soon as done() holds.
        return orvane::test::UntilEvents(done, std::chrono::seconds(5));
    }
    // Gives "(none)" when the backend has no stream open in that direction.
    std::string StreamDevice(Direction d) {
        auto* s = backend.Stream(d);
        return s ? s->DeviceName() : std::string("(none)");
    }
};

TEST_F(SoundDevices, ListsAndOpensTheChosenDevices) {
    EXPECT_EQ(devices.InputDevices(),
              (std::vector<std::string>{"Built-in Microphone", "USB Headset"}));
    EXPECT_EQ(devices.OutputDevices(),
              (std::vector<std::string>{"Built-in Speakers", "USB Headset"}));
    // The same name picks the capture device for input and the playback device for output.
    devices.ChooseDevices("USB Headset", "USB Headset");
    auto capture = devices.CreateCapture();
    auto out = devices.CreateWaveOut();
    capture->Open(pcm, 3840);
    out->Open(pcm);
    EXPECT_EQ(StreamDevice(Direction::Capture), "USB Headset");
    EXPECT_EQ(StreamDevice(Direction::Playback), "USB Headset");
    EXPECT_TRUE(notes.empty());

    // A chosen device that is not there at the next open: the default, and a note.
    capture->Close();
    // The chosen device now refuses to open. Open still succeeds on the default device and raises
    // exactly one note.
    backend.Device(Direction::Capture, "USB Headset")->OpenError = MMSYSERR_BADDEVICEID;
    capture->Open(pcm, 3840);
    EXPECT_TRUE(capture->Capturing());
    EXPECT_EQ(StreamDevice(Direction::Capture), "Built-in Microphone");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Microphone \"USB Headset\" is not there: using the default device");
    // Back again: the next open takes it again.
    capture->Close();
    // With the error cleared, the next Open takes the chosen device again, with no new note.
    backend.Device(Direction::Capture, "USB Headset")->OpenError = 0;
    capture->Open(pcm, 3840);
    EXPECT_EQ(StreamDevice(Direction::Capture), "USB Headset");
}

TEST_F(SoundDevices, ADeviceGoneMidStreamIsReplacedByTheDefault) {
    devices.ChooseDevices("USB Headset", "USB Headset");
    auto capture = devices.CreateCapture();
    int buffers = 0;
    // Adds 1 only for a buffer of exactly 3840 bytes, so partial buffers are not counted.
    capture->OnBufferFull = [&](const std::int16_t*, int size) { buffers += size == 3840; };
    auto out = devices.CreateWaveOut();
    capture->Open(pcm, 3840);
    out->Open(pcm);

    // The open errors are set before the failures, so the reopen after each loss cannot take the
    // USB device again and moves to the default.
    backend.Device(Direction::Capture, "USB Headset")->OpenError = MMSYSERR_BADDEVICEID;
    backend.Device(Direction::Playback, "USB Headset")->OpenError = MMSYSERR_BADDEVICEID;
    // A loss mid-stream is handled through queued calls on the GUI thread, hence the wait through
    // Until.
    backend.Stream(Direction::Capture)->Fail();
    ASSERT_TRUE(Until([&] { return StreamDevice(Direction::Capture) == "Built-in Microphone"; }));
    backend.Stream(Direction::Playback)->Fail();
    ASSERT_TRUE(Until([&] { return StreamDevice(Direction::Playback) == "Built-in Speakers"; }));
    EXPECT_TRUE(capture->Capturing());
    EXPECT_TRUE(out->IsOpen());
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Microphone \"USB Headset\" is gone: using the default device",
                         "Speaker \"USB Headset\" is gone: using the default device"}));
    // A fallback to the default is a note, not an error.
    EXPECT_TRUE(errors.empty());

    // The replacement works: recorded sound arrives, written sound plays.
    backend.Stream(Direction::Capture)->Record(std::vector<std::int16_t>(1920, 5));
    EXPECT_TRUE(Until([&] { return buffers >= 1; }));
    std::vector<std::int16_t> block(1920, 7);
    // Six 3840-byte blocks are queued before 1920 samples are asked for. Non-empty output shows
    // that the replacement stream receives the writes.
    for (int i = 0; i < 6; ++i) out->Write(block.data(), 3840);
    EXPECT_FALSE(backend.Stream(Direction::Playback)->Play(1920).empty());
}

TEST_F(SoundDevices, TheRingOutputFallsBackAndEndlessLossesAreReported) {
    // Only an output device is chosen, and CreateDxOut opens the stream at once, before any Write.
    devices.ChooseDevices("", "USB Headset");
    auto dx = devices.CreateDxOut(pcm, 3840);
    EXPECT_EQ(StreamDevice(Direction::Playback), "USB Headset");
    backend.Stream(Direction::Playback)->Fail();
    ASSERT_TRUE(Until([&] { return StreamDevice(Direction::Playback) == "Built-in Speakers"; }));
    ASSERT_EQ(notes.size(), 1u);
    std::vector<std::int16_t> block(1920, 7);
    dx->Write(block.data(), 3840);

    // The default itself keeps failing: after a few replacements the loss is reported.
    for (int i = 0; i < TSoundDevices::MaxFallbacks + 1 && errors.empty(); ++i) {
        const int opens = backend.OpenCount();
        backend.Stream(Direction::Playback)->Fail();
        ASSERT_TRUE(Until([&] { return backend.OpenCount() > opens || !errors.empty(); }));
    }
    EXPECT_EQ(errors.size(), 1u);
    // The note count includes the first move off the USB headset. So the default is replaced
    // MaxFallbacks − 1 times before the next loss is reported as the single error.
    EXPECT_EQ(static_cast<int>(notes.size()), TSoundDevices::MaxFallbacks);
}

}  // namespace
