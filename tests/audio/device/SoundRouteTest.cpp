// The sound route on a fake sound system: the playback routes a request picks, the device lists,
// the fall-back to the default device at start and mid-stream, and how soon a captured frame
// reaches the owner on the low-delay route; a route that leaves the sound system to a thread of
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "FakeClient.h"
#include "PulseServer.h"
#include "audio/CueSource.h"
#include "audio/device/DeviceError.h"
#include "audio/device/DeviceTestUtil.h"
#include "audio/device/FakeSoundBackend.h"
#include "audio/device/SoundRoute.h"
#include "support/Until.h"

namespace orvane {
namespace {

using D = TSoundDirection;
using Entries = std::vector<TSoundRoute::TDeviceEntry>;

// A session whose received voices can go to a feed, as the network session's can.
class TFeedClient : public testing::TFakeClient {
  public:
    using TFakeClient::TFakeClient;
    TVoiceFeed* Feed = nullptr;
    bool SetVoiceFeed(TVoiceFeed* feed) override {
        Feed = feed;
        return true;
    }
};

struct SoundRoute : ::testing::Test {
    TFakeSoundBackend backend{{
        {"Built-in Microphone", D::Capture, 8000, true, {}, {}, {}},
        {"USB Headset", D::Capture, 8000, false, {}, {}, {}, "USB Headset Analog Mono"},
        {"Built-in Speakers", D::Playback, 8000, true, {}, {}, {}},
        {"USB Headset", D::Playback, 8000, false, {}, {}, {}},
    }};
    std::atomic<int> notified{0};
    TSoundRoute route{[this] { ++notified; }, backend};
    testing::TTrace trace;
    TFeedClient network{trace};
    testing::TFakeClient loopback{trace};
    TVoiceLoop loop;
    std::vector<std::string> notes, errors;
    std::vector<int> captured;  // sizes

    void SetUp() override {
        network.UseStandardFormat();
        loopback.UseStandardFormat();
        route.OnDeviceFallback = [this](const std::string& t) { notes.push_back(t); };
        route.OnDeviceError = [this](const std::string& t) { errors.push_back(t); };
        route.OnCaptured = [this](const TCapturedFrame& f) { captured.push_back(f.Count * 2); };
    }
    void TearDown() override { route.Stop(); }
    std::string StreamDevice(D d) {
        auto* s = backend.Stream(d);
        return s ? s->DeviceName() : std::string("(none)");
    }
    static TRouteRequest Request(bool ring, bool lowDelay) {
        TRouteRequest r;
        r.Ring = ring;
        r.LowDelay = lowDelay;
        return r;
    }
};

TEST_F(SoundRoute, TheRequestAndTheSessionPickThePlayback) {
    struct Case {
        const char* name;
        bool network, ring, lowDelay;
        TPlaybackKind kind;
        double capturePeriod;
    } cases[] = {
        {"queue", true, false, false, TPlaybackKind::Queue, 0.0},
        {"ring", true, true, false, TPlaybackKind::Ring, 0.0},
        {"low delay", true, false, true, TPlaybackKind::LowDelay, 0.02},
        {"low delay before the ring", true, true, true, TPlaybackKind::LowDelay, 0.02},
        // The loopback hands no voices over: the usual route, the usual capture periods.
        {"loopback, low delay asked", false, false, true, TPlaybackKind::Queue, 0.0},
        {"loopback, low delay and ring asked", false, true, true, TPlaybackKind::Ring, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TClient& session = c.network ? static_cast<TClient&>(network) : loopback;
        route.Start(session, loop, Request(c.ring, c.lowDelay));
        EXPECT_EQ(route.Playback(), c.kind);
        EXPECT_TRUE(route.Capturing());
        EXPECT_TRUE(route.PlaybackOpen());
        EXPECT_EQ(route.Capture().BufferSize(), 3840u);
        EXPECT_EQ(route.Capture().Period(), c.capturePeriod);
        ASSERT_NE(backend.Stream(D::Capture), nullptr);
        EXPECT_DOUBLE_EQ(backend.Stream(D::Capture)->Period(), c.capturePeriod);
        const bool low = c.kind == TPlaybackKind::LowDelay;
        EXPECT_EQ(network.Feed, low ? route.Playout() : nullptr);
        EXPECT_EQ(route.Playout() != nullptr, low);
        // On the low-delay route the device pulls the voices; the loop plays nothing.
        EXPECT_EQ(loop.Playback() == nullptr, low);
        EXPECT_EQ(route.Ring() != nullptr, c.kind == TPlaybackKind::Ring);
        EXPECT_EQ(route.Queue().Active(), c.kind == TPlaybackKind::Queue);
        // One output device whatever the route; the low-delay one is handed short periods.
        ASSERT_NE(backend.Stream(D::Playback), nullptr);
        EXPECT_DOUBLE_EQ(backend.Stream(D::Playback)->Period(),
                         low ? TSoundRoute::LowDelayPlaybackPeriod : 0.0);

        route.Stop();
        EXPECT_EQ(network.Feed, nullptr) << "the voices go back to the session";
        EXPECT_EQ(loop.Playback(), nullptr);
        EXPECT_FALSE(route.Capturing());
        EXPECT_FALSE(route.PlaybackOpen());
        EXPECT_EQ(backend.StreamCount(), 0u);
    }
    EXPECT_TRUE(notes.empty());
}

TEST_F(SoundRoute, FilesInPlaceOfDevicesOpenOnlyTheOtherDirection) {
    TRouteRequest noCapture;
    noCapture.Capture = false;
    route.Start(network, loop, noCapture);
    EXPECT_FALSE(route.Capturing());
    EXPECT_TRUE(route.Queue().Active());
    TRouteRequest noPlayback;
    noPlayback.Playback = false;
    noPlayback.LowDelay = true;
    route.Start(network, loop, noPlayback);
    EXPECT_TRUE(route.Capturing());
    EXPECT_EQ(route.Playback(), TPlaybackKind::None);
    EXPECT_EQ(network.Feed, nullptr);
    EXPECT_EQ(route.Capture().Period(), 0.0);
    EXPECT_EQ(backend.Stream(D::Playback), nullptr);
}

TEST_F(SoundRoute, ACaptureDeviceThatFailsOpensNothingElse) {
    backend.Device(D::Capture)->OpenError = TDeviceFault::Busy;
    EXPECT_THROW(route.Start(network, loop, Request(false, true)), EACMIn);
    EXPECT_EQ(route.Playback(), TPlaybackKind::None);
    EXPECT_EQ(network.Feed, nullptr);
    EXPECT_EQ(backend.StreamCount(), 0u);
    EXPECT_TRUE(notes.empty()) << "the default device has no fall-back";
}

TEST_F(SoundRoute, ListsTheDevicesAndOffersThemWithDefaultFirst) {
    const auto names = route.DeviceNames();
    // Shown by description where the device has one, chosen by its name.
    EXPECT_EQ(names.Inputs, (Entries{{"Built-in Microphone", "Built-in Microphone"},
                                     {"USB Headset Analog Mono", "USB Headset"}}));
    EXPECT_EQ(names.Outputs, (Entries{{"Built-in Speakers", "Built-in Speakers"},
                                      {"USB Headset", "USB Headset"}}));
    EXPECT_EQ(backend.ListCount(), 1) << "one question for both lists";

    const Entries listed{{"USB", "usb-1"}, {"default", "default"}, {"HDMI", "hdmi"}};
    struct Case {
        std::string chosen;
        bool listed;
        Entries offered;
    } cases[] = {
        {"", true, {{"Default", ""}, {"USB", "usb-1"}, {"HDMI", "hdmi"}}},
        // The system's "default" is what "Default" opens; it shows only when chosen by name.
        {"default",
         true,
         {{"Default", ""}, {"USB", "usb-1"}, {"default", "default"}, {"HDMI", "hdmi"}}},
        // A chosen device that is not there stays chosen, marked once the system was asked.
        {"Dock",
         true,
         {{"Default", ""}, {"USB", "usb-1"}, {"HDMI", "hdmi"}, {"Dock (not present)", "Dock"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSoundRoute::OfferedDevices(listed, c.chosen, c.listed), c.offered) << c.chosen;
    EXPECT_EQ(TSoundRoute::OfferedDevices({}, "Dock", false),
              (Entries{{"Default", ""}, {"Dock", "Dock"}}));
    // Two headsets of one make are told apart by their names.
    EXPECT_EQ(
        TSoundRoute::OfferedDevices({{"Headset", "usb-1"}, {"Headset", "usb-2"}}, "", true),
        (Entries{{"Default", ""}, {"Headset (usb-1)", "usb-1"}, {"Headset (usb-2)", "usb-2"}}));
}

TEST_F(SoundRoute, AChosenDeviceMissingAtStartIsReplacedByTheDefault) {
    route.ChooseDevices("USB Headset", "USB Headset");
    route.Start(network, loop, Request(false, false));
    EXPECT_EQ(StreamDevice(D::Capture), "USB Headset");
    EXPECT_EQ(StreamDevice(D::Playback), "USB Headset");
    EXPECT_TRUE(notes.empty());

    backend.Device(D::Capture, "USB Headset")->OpenError = TDeviceFault::NoDevice;
    backend.Device(D::Playback, "USB Headset")->OpenError = TDeviceFault::NoDevice;
    for (bool ring : {false, true}) {
        notes.clear();
        route.Start(network, loop, Request(ring, false));
        EXPECT_EQ(StreamDevice(D::Capture), "Built-in Microphone");
        EXPECT_EQ(StreamDevice(D::Playback), "Built-in Speakers");
        EXPECT_EQ(notes, (std::vector<std::string>{
                             "Microphone \"USB Headset\" is not there: using the default device",
                             "Speaker \"USB Headset\" is not there: using the default device"}));
    }
    // Back again: the next start takes it again.
    backend.Device(D::Capture, "USB Headset")->OpenError = {};
    route.Start(network, loop, Request(false, true));
    EXPECT_EQ(StreamDevice(D::Capture), "USB Headset");
    EXPECT_EQ(route.Playback(), TPlaybackKind::LowDelay);
    EXPECT_EQ(StreamDevice(D::Playback), "Built-in Speakers");
    EXPECT_TRUE(errors.empty());
}

// Every playback kind: the chosen speaker and microphone go away mid-stream; the defaults take
// over at the next pump, the session hears nothing of it, and the replacements work.
TEST_F(SoundRoute, ADeviceGoneMidStreamIsReplacedByTheDefault) {
    for (auto [ring, lowDelay] : {std::pair{false, false}, {true, false}, {false, true}}) {
        SCOPED_TRACE(ring ? "ring" : lowDelay ? "low delay" : "queue");
        TSoundRoute fresh{[] {}, backend};  // a fresh allowance of fall-backs
        std::vector<std::string> seen, lost;
        int frames = 0;
        fresh.OnDeviceFallback = [&](const std::string& t) { seen.push_back(t); };
        fresh.OnDeviceError = [&](const std::string& t) { lost.push_back(t); };
        fresh.OnCaptured = [&](const TCapturedFrame& f) { frames += f.Count == 1920; };
        backend.Device(D::Capture, "USB Headset")->OpenError = {};
        backend.Device(D::Playback, "USB Headset")->OpenError = {};
        fresh.ChooseDevices("USB Headset", "USB Headset");
        fresh.Start(network, loop, Request(ring, lowDelay));
        ASSERT_EQ(StreamDevice(D::Playback), "USB Headset");

        backend.Device(D::Capture, "USB Headset")->OpenError = TDeviceFault::NoDevice;
        backend.Device(D::Playback, "USB Headset")->OpenError = TDeviceFault::NoDevice;
        backend.Stream(D::Capture)->Fail();
        backend.Stream(D::Playback)->Fail();
        EXPECT_TRUE(fresh.PlaybackOpen()) << "lost, but not yet given up";
        fresh.Pump();
        EXPECT_EQ(StreamDevice(D::Capture), "Built-in Microphone");
        EXPECT_EQ(StreamDevice(D::Playback), "Built-in Speakers");
        EXPECT_TRUE(fresh.Capturing());
        EXPECT_TRUE(fresh.PlaybackOpen());
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "Microphone \"USB Headset\" is gone: using the default device",
                            "Speaker \"USB Headset\" is gone: using the default device"}));
        EXPECT_TRUE(lost.empty());
        if (lowDelay) {
            EXPECT_EQ(network.Feed, fresh.Playout()) << "the voices stay with the route";
        }

        // The replacements work: recorded sound arrives, the output plays.
        backend.Stream(D::Capture)->Record(std::vector<std::int16_t>(1920, 5));
        fresh.Pump();
        EXPECT_EQ(frames, 1);
        if (!lowDelay) {
            // Past the queue's hold-back of four blocks.
            const std::vector<std::int16_t> block(1920, 7);
            for (int i = 0; i < 5; ++i) loop.Playback()->Play(block.data(), 3840, 3840);
            const auto played = backend.Stream(D::Playback)->Play(1920);
            EXPECT_NE(std::count(played.begin(), played.end(), 7), 0);
        }
        EXPECT_TRUE(backend.Stream(D::Playback)->Started());
        fresh.Stop();
    }
}

TEST_F(SoundRoute, EndlessLossesAreReportedOnce) {
    route.Start(network, loop, Request(true, false));
    for (int i = 0; i < TSoundRoute::MaxFallbacks; ++i) {
        backend.Stream(D::Playback)->Fail();
        route.Pump();
        ASSERT_NE(backend.Stream(D::Playback), nullptr);
    }
    EXPECT_TRUE(errors.empty());
    backend.Stream(D::Playback)->Fail();
    route.Pump();
    EXPECT_EQ(errors,
              std::vector<std::string>{"SoundRing-Device The specified resource does not exist."});
    EXPECT_EQ(static_cast<int>(notes.size()), TSoundRoute::MaxFallbacks);
    EXPECT_FALSE(route.PlaybackOpen());
    EXPECT_EQ(backend.Stream(D::Playback), nullptr);
    route.Pump();
    EXPECT_EQ(errors.size(), 1u);
}

// The queue and the ring are fed with each captured frame; while the microphone is open but
// delivers nothing (a source that stalls), they are fed on the speaker's own clock instead, so
// the others are still heard. Whatever the speaker plays reaches the echo reference.
TEST_F(SoundRoute, TheVoicesPlayOnTheSpeakersClockWhileTheMicrophoneIsSilent) {
    const std::vector<std::int16_t> voice(1920, 7);
    for (bool ring : {false, true}) {
        for (bool micSilent : {true, false}) {
            SCOPED_TRACE(std::string(ring ? "ring" : "queue") +
                         (micSilent ? ", silent microphone" : ", microphone delivering"));
            testing::TFakeClient session{trace};
            session.UseStandardFormat();
            session.Playback = voice;
            TVoiceLoop voices;
            voices.SetSession(&session);
            route.OnCaptured = [&](const TCapturedFrame& frame) { voices.FrameArrived(&frame); };
            route.Start(session, voices, Request(ring, false));
            auto* mic = backend.Stream(D::Capture);
            auto* speaker = backend.Stream(D::Playback);
            ASSERT_TRUE(mic && mic->Started() && speaker && speaker->Started());
            std::vector<std::int16_t> heard;
            // 24 frames of the speaker's time, in 40 ms periods; the microphone keeps pace or
            // gives nothing at all.
            for (int period = 0; period < 24 * 6; ++period) {
                const auto out = speaker->Play(320);
                heard.insert(heard.end(), out.begin(), out.end());
                if (!micSilent && period % 6 == 5)
                    mic->Record(std::vector<std::int16_t>(1920, 100));
                route.Pump();
                // The capture side reads the reference as it goes.
                std::int16_t now[320];
                route.EchoReference().Read(now, 320, backend.Origin);
            }
            const auto loud = std::count(heard.begin(), heard.end(), 7);
            if (micSilent) {
                // The first is due after a frame and a half, then one every frame.
                EXPECT_EQ(session.PlaybackCalls, 23) << "one frame per frame of the speaker";
            } else {
                EXPECT_EQ(session.PlaybackCalls, 24) << "only the captured frames play";
            }
            // Past the queue's hold-back of four blocks, the ring's lead-in.
            EXPECT_GE(loud, 1920 * (ring ? 20 : 16));

            // The reference heard what the speaker played: its last second and a half.
            const std::size_t last = 12000;
            std::vector<std::int16_t> seen(last);
            route.EchoReference().Read(
                seen.data(), last,
                backend.Origin + std::chrono::milliseconds((heard.size() - last) / 8));
            EXPECT_EQ(seen, std::vector<std::int16_t>(heard.end() - last, heard.end()));
            route.Stop();
            route.EchoReference().Reset();
        }
    }
}

// While a session's sound runs, another speaker or microphone and the low-delay route switched
// apply at once: the devices open anew, for the same session.
TEST_F(SoundRoute, TheSpeakerStaysOpenAfterStopUntilTheOwnersSoundHasPlayed) {
    TCueSource cues({std::vector<std::int16_t>(1600, 1000)});
    ASSERT_TRUE(route.Mixer().Add(cues));
    route.KeepOutputOpen = [&] { return cues.Busy(); };
    route.Start(loopback, loop, Request(false, false));
    auto* speaker = backend.Stream(D::Playback);
    ASSERT_TRUE(speaker && backend.Stream(D::Capture));
    const int opens = backend.OpenCount();

    // The session ends, then its end is heard: through the same stream.
    route.Stop();
    cues.Play(static_cast<TCue>(0));
    route.Stop();  // a second stop on the way out changes nothing
    EXPECT_EQ(backend.Stream(D::Capture), nullptr) << "the microphone closes at once";
    ASSERT_EQ(backend.Stream(D::Playback), speaker);
    EXPECT_FALSE(route.PlaybackOpen()) << "no session's voices";
    const int before = notified;
    std::vector<std::int16_t> heard = speaker->Play(800);
    EXPECT_TRUE(test::Until([&] { return notified.load() > before; }, std::chrono::seconds(5)))
        << "the output wakes the owner";
    route.Pump();
    EXPECT_EQ(backend.Stream(D::Playback), speaker) << "half of it still to play";
    const std::vector<std::int16_t> rest = speaker->Play(1600);
    heard.insert(heard.end(), rest.begin(), rest.end());
    route.Pump();
    EXPECT_EQ(backend.Stream(D::Playback), nullptr) << "closed once it has played";
    EXPECT_FALSE(route.Lingering());
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 1000), 1600);
    EXPECT_EQ(backend.OpenCount(), opens);

    // Nothing asked for: the next wake-up closes it.
    route.Start(loopback, loop, Request(false, false));
    route.Stop();
    speaker = backend.Stream(D::Playback);
    ASSERT_NE(speaker, nullptr);
    speaker->Play(800);
    route.Pump();
    EXPECT_EQ(backend.Stream(D::Playback), nullptr);
    route.KeepOutputOpen = nullptr;
    route.Mixer().Remove(cues);
}

TEST_F(SoundRoute, ADeviceOrRouteChangeWhileConnectedKeepsTheSession) {
    loop.SetSession(&network);
    route.Start(network, loop, Request(false, true));
    ASSERT_EQ(StreamDevice(D::Playback), "Built-in Speakers");
    TLowDelayPlayout* before = route.Playout();
    ASSERT_EQ(network.Feed, before);

    route.ChooseDevices("USB Headset", "USB Headset");
    route.Restart(route.Request());
    EXPECT_TRUE(route.Running());
    EXPECT_EQ(StreamDevice(D::Capture), "USB Headset");
    EXPECT_EQ(StreamDevice(D::Playback), "USB Headset");
    EXPECT_EQ(route.Playback(), TPlaybackKind::LowDelay);
    EXPECT_NE(route.Playout(), nullptr);
    EXPECT_EQ(network.Feed, route.Playout()) << "the voices go to the new playout";
    EXPECT_EQ(backend.StreamCount(), 2u) << "the old devices are closed";
    EXPECT_EQ(loop.Session(), &network);

    // The low-delay route switched off: the queue plays on the new speaker.
    TRouteRequest plain = route.Request();
    plain.LowDelay = false;
    route.Restart(plain);
    EXPECT_EQ(route.Playback(), TPlaybackKind::Queue);
    EXPECT_EQ(network.Feed, nullptr) << "the voices are mixed by the session again";
    ASSERT_NE(loop.Playback(), nullptr);
    const std::vector<std::int16_t> block(1920, 9);
    for (int i = 0; i < 5; ++i) loop.Playback()->Play(block.data(), 3840, 3840);
    const auto played = backend.Stream(D::Playback)->Play(1920);
    EXPECT_EQ(backend.Stream(D::Playback)->DeviceName(), "USB Headset");
    EXPECT_EQ(played, block);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(errors.empty());

    route.Stop();
    EXPECT_FALSE(route.Running());
    route.Restart(plain);
    EXPECT_EQ(backend.StreamCount(), 0u) << "nothing runs: nothing to restart";
}

// On the low-delay route the microphone hands over 20 ms periods, and a 240 ms frame reaches the
// owner (who codes and sends it in the same call) at the end of the period holding its last
// sample, wherever the frame lies against the periods. The owner is woken once per frame, not per
// period.
TEST_F(SoundRoute, AFrameReachesTheOwnerInThePeriodOfItsLastSample) {
    route.Start(network, loop, Request(false, true));
    TFakeSoundBackend::TStream* mic = backend.Stream(D::Capture);
    ASSERT_NE(mic, nullptr);
    const std::size_t period = 160;  // 20 ms at 8000 Hz
    ASSERT_DOUBLE_EQ(mic->Period() * 8000, static_cast<double>(period));
    // A first period of 70 samples puts every frame boundary inside a period.
    mic->Record(std::vector<std::int16_t>(70, 1));
    std::size_t recorded = 70;
    int wakeups = 0;
    for (int p = 0; p < 40; ++p) {
        const int before = notified.load();
        mic->Record(std::vector<std::int16_t>(period, 1));
        recorded += period;
        const std::size_t due = recorded / 1920;  // frames whose last sample is in by now
        if (due > captured.size()) {
            ASSERT_TRUE(
                test::Until([&] { return notified.load() > before; }, std::chrono::seconds(5)))
                << "no wake-up in period " << p;
        }
        wakeups += notified.load() > before;
        route.Pump();
        ASSERT_EQ(captured.size(), due) << "period " << p;
    }
    EXPECT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured, std::vector<int>(3, 3840));
    EXPECT_LE(wakeups, 3 + 1) << "one wake-up per frame, not per period";
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A route that leaves the sound system to its own thread, on a sound system that waits until the
// test lets it answer; this thread plays the owner, pumping when notified.
struct BackgroundSoundRoute : ::testing::Test {
    TFakeSoundBackend backend{{
        {"Built-in Microphone", D::Capture, 8000, true, {}, {}, {}},
        {"USB Headset", D::Capture, 8000, false, {}, {}, {}},
        {"Built-in Speakers", D::Playback, 8000, true, {}, {}, {}},
    }};
    test::TOwnerLoop owner;
    testing::TTrace trace;
    TFeedClient network{trace};
    TVoiceLoop loop;
    TSoundRoute route{owner.Notifier(), backend, true};
    std::vector<std::string> notes, errors;
    int frames = 0;

    void SetUp() override {
        network.UseStandardFormat();
        route.OnDeviceFallback = [this](const std::string& t) { notes.push_back(t); };
        route.OnDeviceError = [this](const std::string& t) { errors.push_back(t); };
        route.OnCaptured = [this](const TCapturedFrame& f) { frames += f.Count == 1920; };
    }
    void TearDown() override {
        backend.Release();
        route.Stop();
    }
    bool PumpUntil(const std::function<bool()>& done) {
        return test::Until(done, std::chrono::seconds(10), [this] {
            owner.Wait(std::chrono::milliseconds(20));
            route.Pump();
        });
    }
    bool Stuck() {
        return test::Until([this] { return backend.Waiting() == 1; }, std::chrono::seconds(10));
    }
};

TEST_F(BackgroundSoundRoute, TheDevicesAreTheSoundThreadsUntilItAnswers) {
    backend.Hold();
    route.ChooseDevices("USB Headset", "");
    route.Start(network, loop, SoundRoute::Request(false, true));
    ASSERT_TRUE(Stuck());
    EXPECT_TRUE(route.Busy());
    EXPECT_FALSE(route.Capturing());
    EXPECT_FALSE(route.PlaybackOpen());
    EXPECT_EQ(network.Feed, route.Playout()) << "the voices go to the playout at once";
    EXPECT_FALSE(route.Settle(std::chrono::milliseconds(50)));
    backend.Release();
    ASSERT_TRUE(PumpUntil([&] { return route.Capturing() && route.PlaybackOpen(); }));
    EXPECT_EQ(route.Playback(), TPlaybackKind::LowDelay);
    EXPECT_EQ(backend.Stream(D::Capture)->DeviceName(), "USB Headset");
    EXPECT_EQ(loop.Playback(), nullptr) << "the device pulls the voices itself";

    // What the device records reaches the owner; a device that goes is replaced on the sound
    // thread, and the owner hears of it at its next pump.
    backend.Stream(D::Capture)->Record(std::vector<std::int16_t>(1920, 5));
    ASSERT_TRUE(PumpUntil([&] { return frames == 1; }));
    backend.Stream(D::Capture)->Fail();
    ASSERT_TRUE(PumpUntil([&] { return !notes.empty() && !route.Busy(); }));
    EXPECT_EQ(notes, std::vector<std::string>{
                         "Microphone \"USB Headset\" is gone: using the default device"});
    EXPECT_EQ(backend.Stream(D::Capture)->DeviceName(), "Built-in Microphone");
    EXPECT_TRUE(route.Capturing());

    // Stopped while the next Start waits in the sound system: nothing of that Start stays open
    // or is reported.
    backend.Hold();
    route.Start(network, loop, SoundRoute::Request(false, false));
    ASSERT_TRUE(Stuck());
    route.Stop();
    EXPECT_EQ(network.Feed, nullptr);
    backend.Release();
    ASSERT_TRUE(route.Settle(std::chrono::seconds(10)));
    route.Pump();
    EXPECT_EQ(backend.StreamCount(), 0u);
    EXPECT_EQ(route.Playback(), TPlaybackKind::None);
    EXPECT_EQ(loop.Playback(), nullptr);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

// The window's route: a restart while connected runs on the sound thread like a start, and the
// voices stay with the route meanwhile.
TEST_F(BackgroundSoundRoute, ARestartWhileConnectedRunsOnTheSoundThread) {
    route.Start(network, loop, SoundRoute::Request(false, true));
    ASSERT_TRUE(PumpUntil([&] { return route.PlaybackOpen(); }));
    backend.Hold();
    route.ChooseDevices("USB Headset", "");
    route.Restart(route.Request());
    ASSERT_TRUE(Stuck());
    EXPECT_TRUE(route.Busy()) << "the owner's thread does not wait";
    EXPECT_EQ(network.Feed, route.Playout());
    backend.Release();
    ASSERT_TRUE(PumpUntil([&] { return route.Capturing() && route.PlaybackOpen(); }));
    EXPECT_EQ(backend.Stream(D::Capture)->DeviceName(), "USB Headset");
    EXPECT_EQ(route.Playback(), TPlaybackKind::LowDelay);
    EXPECT_EQ(network.Feed, route.Playout());
    EXPECT_EQ(backend.StreamCount(), 2u);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace orvane
