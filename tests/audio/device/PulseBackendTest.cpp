// The sound server's own back end against a private PulseAudio daemon with two microphones and
// two speakers of its own (FIFOs with descriptions).
#include <gtest/gtest.h>

#include "../Speech.h"
#include "DeviceTestUtil.h"
#include "PulseServer.h"
#include "audio/device/ACMIn.h"
#include "audio/device/ACMOut.h"
#include "audio/device/OutputStream.h"
#include "audio/device/PulseBackend.h"
#include "audio/device/SoundRoute.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using TSamples = std::vector<std::int16_t>;
using Entries = std::vector<TSoundRoute::TDeviceEntry>;
using D = TSoundDirection;

// Tries every start at which `part` still fits and returns the first full match, or -1. When
// `whole` is shorter than `part`, the loop never runs; an empty `part` matches at 0.
long Find(const TSamples& whole, const TSamples& part) {
    for (std::size_t i = 0; i + part.size() <= whole.size(); ++i)
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(i)))
            return static_cast<long>(i);
    return -1;
}

// Skips leading samples whose magnitude is under 200, so the first returned sample is speech and
// its first 200 samples mark where the speech begins. Throws when fewer than `count` samples
// follow that point.
TSamples Speech(std::size_t count) {
    const TSamples all = test::LoadSpeech();
    std::size_t start = 0;
    while (start < all.size() && std::abs(all[start]) < 200) ++start;
    if (all.size() < start + count) throw std::runtime_error("speech fixture too short");
    return TSamples(all.begin() + static_cast<long>(start),
                    all.begin() + static_cast<long>(start + count));
}

struct PulseBackend : ::testing::Test {
    test::TPulseServer pulse;
    // The module number is kept so the test can later unload this source with RemoveDevice.
    // Members are built in declaration order, so both devices exist on the daemon before `backend`
    // is constructed.
    int headsetMic = pulse.AddDevice(true, "headset_mic", "USB Headset Analog Mono");
    int headsetSpeaker = pulse.AddDevice(false, "headset_speaker", "USB Headset Analog Stereo");
    TPulseBackend backend;
    test::TOwnerLoop loop;

    // Waits up to 50 ms for a notice and then pumps whether or not one came, until `done` holds or
    // `limit` passes. A `done` that is always false makes this a pump for a fixed time: with 240
    // ms and no notices, that is about five pumps.
    void PumpFor(const std::function<void()>& pump, const std::function<bool()>& done,
                 std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            loop.Wait(50ms);
            pump();
        }
    }
};

TEST_F(PulseBackend, ListsSourcesAndSinksByDescriptionWithoutMonitorsAndFollowsTheDefault) {
    auto devices = backend.ListDevices();
    // One sortable line per device: direction, name=description, " *" for the default, then the
    // rate. Sorting makes the comparison independent of listing order.
    auto brief = [](const std::vector<TSoundDeviceInfo>& list) {
        std::vector<std::string> out;
        for (const auto& d : list)
            out.push_back(std::string(d.Direction == D::Capture ? "in " : "out ") + d.Name + "=" +
                          d.Description + (d.IsDefault ? " *" : "") + " " +
                          std::to_string(d.DefaultRate));
        std::sort(out.begin(), out.end());
        return out;
    };
    // Every sink has a monitor source; none of them is a microphone.
    EXPECT_EQ(brief(devices), (std::vector<std::string>{
                                  "in headset_mic=USB Headset Analog Mono 8000",
                                  "in mic=Microphone * 8000",
                                  "out headset_speaker=USB Headset Analog Stereo 8000",
                                  "out speaker=Speaker * 8000",
                              }));

    // The desktop's default moves: the listing says so.
    test::TPulseServer::Pactl("set-default-sink headset_speaker");
    test::TPulseServer::Pactl("set-default-source headset_mic");
    devices = backend.ListDevices();
    EXPECT_EQ(brief(devices), (std::vector<std::string>{
                                  "in headset_mic=USB Headset Analog Mono * 8000",
                                  "in mic=Microphone 8000",
                                  "out headset_speaker=USB Headset Analog Stereo * 8000",
                                  "out speaker=Speaker 8000",
                              }));
    // An empty name asks about the current default sink, which is now headset_speaker. It was
    // loaded at rate=8000. An empty TDeviceError means success.
    int rate = 0;
    ASSERT_EQ(backend.DeviceRate(D::Playback, "", rate), TDeviceError());
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(backend.DeviceRate(D::Playback, "gone", rate), TDeviceError(TDeviceFault::NoDevice));

    // The lists show descriptions and hand back names.
    TSoundRoute route([] {}, backend);
    const auto names = route.DeviceNames();
    // Each entry pairs the label shown with the name handed back. "Default" hands back "", which
    // the backend treats as the desktop's default.
    EXPECT_EQ(
        TSoundRoute::OfferedDevices(names.Inputs, "", true),
        (Entries{
            {"Default", ""}, {"Microphone", "mic"}, {"USB Headset Analog Mono", "headset_mic"}}));
}

// The chosen microphone is the one recorded, sample for sample; when it goes away the owner
// hears of it once.
TEST_F(PulseBackend, TheChosenMicrophoneIsRecordedAndItsLossReported) {
    TACMIn in(loop.Notifier(), backend);
    // 3840 bytes of 16-bit mono are 1920 samples, 240 ms at 8 kHz.
    in.SetBufferSize(3840);
    TSamples captured;
    // Buffers are appended into one run so Find can match speech that spans buffer boundaries.
    in.OnBufferFull = [&](TACMIn&, const std::uint8_t* data, std::int32_t size) {
        const TSamples s = test::AsSamples(data, static_cast<std::size_t>(size));
        captured.insert(captured.end(), s.begin(), s.end());
    };
    std::vector<std::string> errors;
    in.OnDeviceError = [&](const std::string& m) { errors.push_back(m); };
    in.SetDeviceName("headset_mic");
    in.Open(test::Pcm8k());
    const TSamples speech = Speech(1920 * 4);
    const TSamples other = test::Sine(1920 * 4, 440, 8000);
    std::thread defaultMic([&] { test::TMicWriter(pulse.Mic()).Write(other); });
    test::TMicWriter(pulse.Dir() + "/headset_mic").Write(speech);
    defaultMic.join();
    PumpFor([&] { in.Pump(); }, [&] { return Find(captured, speech) >= 0; }, 5s);
    EXPECT_GE(Find(captured, speech), 0) << "the headset's speech was not captured whole";
    EXPECT_LT(Find(captured, TSamples(other.begin(), other.begin() + 200)), 0)
        << "the default microphone was recorded";

    // Unloading the module removes the source while the capture stream is open.
    pulse.RemoveDevice(headsetMic);
    PumpFor([&] { in.Pump(); }, [&] { return !errors.empty(); }, 2s);
    // After the first report, pumping goes on for 200 ms with a never-true condition, so that a
    // second report would appear in `errors` before the check.
    PumpFor([&] { in.Pump(); }, [] { return false; }, 200ms);
    EXPECT_EQ(errors,
              std::vector<std::string>{"WaveIn-Device The specified resource does not exist."});

    // A device that is not there is refused at once.
    TACMIn missing(loop.Notifier(), backend);
    missing.SetDeviceName("headset_mic");
    // The headset source was unloaded above, so Open has no such device and throws.
    EXPECT_THROW(missing.Open(test::Pcm8k()), EACMIn);
}

// A stream on "Default" plays where the desktop's default is, and moves with it.
TEST_F(PulseBackend, TheDefaultSpeakerFollowsTheDesktopsDefault) {
    // Both FIFOs are drained from before playback starts. Each reader keeps every sample with the
    // time it arrived.
    test::TSpeakerReader speaker(pulse.Speaker());
    test::TSpeakerReader headset(pulse.Dir() + "/headset_speaker");
    TACMOut out;
    TOutputMixer mixer;
    mixer.Add(out.Source());
    std::unique_ptr<TOutputStream> stream;
    // An empty device name is the desktop's default. A false return means the stream opened.
    ASSERT_FALSE(TOutputStream::Open(backend, "", {}, mixer, loop.Notifier(), stream));
    out.SetNumBuffers(0);  // no hold-back: each block plays at once
    out.Open(8000);
    const TSamples speech = Speech(1920 * 4);
    // Four blocks of 1920 samples (240 ms each), each followed by 240 ms of Rearm pumping. The
    // extra second lets the device's buffer come out into the FIFO.
    auto play = [&] {
        for (int i = 0; i < 4; ++i) {
            out.Write(speech.data() + i * 1920, 3840);
            PumpFor([&] { stream->Rearm(); }, [] { return false; }, 240ms);
        }
        PumpFor([&] { stream->Rearm(); }, [] { return false; }, 1s);
    };
    const TSamples start(speech.begin(), speech.begin() + 200);
    play();
    EXPECT_GE(Find(speaker.Samples(), start), 0);
    EXPECT_LT(Find(headset.Samples(), start), 0);
    test::TPulseServer::Pactl("set-default-sink headset_speaker");
    const std::size_t before = speaker.Samples().size();
    play();
    const TSamples later = speaker.Samples();
    EXPECT_LT(Find(TSamples(later.begin() + static_cast<long>(before), later.end()), start), 0);
    EXPECT_GE(Find(headset.Samples(), start), 0) << "the stream did not follow the default";
}

// What the desktop's mixer and its routing see of our streams.
TEST_F(PulseBackend, StreamsNameTheApplicationAndTheRoleOfACall) {
    TACMIn in(loop.Notifier(), backend);
    in.SetBufferSize(3840);
    in.SetDeviceName("headset_mic");
    in.Open(test::Pcm8k());
    TOutputMixer mixer;
    std::unique_ptr<TOutputStream> out;
    // Opening on a named sink with an empty notifier is enough for the stream to be listed. No
    // data has to flow.
    ASSERT_FALSE(TOutputStream::Open(backend, "headset_speaker", {}, mixer, {}, out));
    for (const char* kind : {"source-outputs", "sink-inputs"}) {
        // source-outputs lists recording streams and sink-inputs lists playback streams. Pactl
        // returns "" on failure, and then every property check fails.
        const std::string streams = test::TPulseServer::Pactl(std::string("list ") + kind);
        for (const char* property : {"application.name = \"Orvane\"", "media.role = \"phone\"",
                                     "application.icon_name = \"orvane\""})
            EXPECT_NE(streams.find(property), std::string::npos) << kind << ": " << streams;
    }
}

}  // namespace
}  // namespace orvane
