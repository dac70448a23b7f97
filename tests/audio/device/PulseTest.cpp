// Capture and playback through a real sound server: a private PulseAudio daemon whose
// microphone and speaker are FIFOs, reached through the default back end (the server's own; a
// second run forces PortAudio and the ALSA pulse plugin).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "../Speech.h"
#include "DeviceTestUtil.h"
#include "PulseServer.h"
#include "audio/device/ACMIn.h"
#include "audio/device/ACMOut.h"
#include "audio/device/DxOut.h"
#include "audio/device/OutputStream.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using TSamples = std::vector<std::int16_t>;
using test::Pcm8k;

// Where `part` starts inside `whole`, or -1.
long Find(const TSamples& whole, const TSamples& part, std::size_t from = 0) {
    if (part.empty() || whole.size() < part.size()) return -1;
    for (std::size_t i = from; i + part.size() <= whole.size(); ++i)
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(i)))
            return static_cast<long>(i);
    return -1;
}

bool AllZero(const TSamples& s, std::size_t from, std::size_t to) {
    return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to),
                       [](std::int16_t v) { return v == 0; });
}

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Speech without leading silence, so that the first sample marks the start.
TSamples Speech(std::size_t count) {
    const TSamples all = test::LoadSpeech();
    std::size_t start = 0;
    while (start < all.size() && std::abs(all[start]) < 200) ++start;
    if (all.size() < start + count) throw std::runtime_error("speech fixture too short");
    return TSamples(all.begin() + static_cast<long>(start),
                    all.begin() + static_cast<long>(start + count));
}

// Waits until the speaker has given out the speech (found by its first 200 samples) and
// `after` samples behind it; sound and at are what it had and where the speech began (-1: not
// found) when the wait ended.
bool Heard(test::TSpeakerReader& speaker, const TSamples& speech, std::size_t after,
           TSamples& sound, long& at, std::chrono::milliseconds limit) {
    return test::Until(
        [&] {
            sound = speaker.Samples();
            at = Find(sound, TSamples(speech.begin(), speech.begin() + 200));
            return at >= 0 && sound.size() >= at + speech.size() + after;
        },
        limit, [] { std::this_thread::sleep_for(50ms); });
}

struct PulseTest : ::testing::Test {
    test::TPulseServer pulse;
    test::TOwnerLoop loop;

    // Pumps `pump` on this thread whenever notified, until `done` or the limit.
    bool RunUntil(const std::function<void()>& pump, const std::function<bool()>& done,
                  std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.Wait(50ms);
            pump();
        }
        return true;
    }
};

// The output stage on the server's default speaker: the mixer and the device that pulls it.
struct TSpeaker {
    TOutputMixer mixer;
    std::unique_ptr<TOutputStream> stream;
    void Open(TNotifier notifier, TOutputStream::TTiming timing = {}) {
        ASSERT_FALSE(TOutputStream::Open(DefaultSoundBackend(), "", timing, mixer,
                                         std::move(notifier), stream));
    }
};

// Also with short periods, which the back end may hold from a block's start to shortly before
// its end: the audio comes whole, and closing in the middle of a hold does not wait for it.
TEST_F(PulseTest, SpeechInTheMicrophoneArrivesAsWholeFramesSampleForSample) {
    for (const double period : {0.0, 0.02}) {
        SCOPED_TRACE(period);
        TACMIn in(loop.Notifier());
        in.SetPeriod(period);
        in.SetBufferSize(3840);
        std::vector<TSamples> frames;
        in.OnBufferFull = [&](TACMIn&, const std::uint8_t* data, std::int32_t size) {
            frames.push_back(test::AsSamples(data, static_cast<std::size_t>(size)));
        };
        in.Open(Pcm8k());
        const TSamples speech = Speech(1920 * 6 + 500);
        std::thread writer([&] { test::TMicWriter(pulse.Mic()).Write(speech); });
        const bool got = RunUntil([&] { in.Pump(); }, [&] { return frames.size() >= 6; }, 15s);
        writer.join();
        ASSERT_TRUE(got) << frames.size() << " frames";
        TSamples captured;
        for (const auto& f : frames) {
            EXPECT_EQ(f.size(), 1920u);
            captured.insert(captured.end(), f.begin(), f.end());
        }
        // Whatever the server made up before the speech came is silence; then the speech follows
        // sample for sample.
        const long at = Find(captured, TSamples(speech.begin(), speech.begin() + 200));
        ASSERT_GE(at, 0);
        EXPECT_TRUE(AllZero(captured, 0, static_cast<std::size_t>(at)));
        const std::size_t n = captured.size() - static_cast<std::size_t>(at);
        EXPECT_TRUE(std::equal(captured.begin() + at, captured.end(), speech.begin()))
            << "the captured speech differs from what went in";
        EXPECT_GE(n, 1920u * 5);
        in.Close();
    }
}

TEST_F(PulseTest, BlocksWrittenToTheWaveOutComeOutInOrderAfterTheHoldBack) {
    test::TSpeakerReader speaker(pulse.Speaker());
    TACMOut out;
    TSpeaker output;
    output.mixer.Add(out.Source());
    ASSERT_NO_FATAL_FAILURE(output.Open(loop.Notifier()));
    out.Open(8000);
    const TSamples speech = Speech(1920 * 6);
    // All six are queued at once: the order and the back-to-back play must not depend on the
    // test keeping pace with the device on a busy machine.
    for (int i = 0; i < 6; ++i) out.Write(speech.data() + i * 1920, 3840);
    ASSERT_TRUE(test::Until([&] { return out.BufferCount() == 0; }, 10s)) << out.BufferCount();
    // A played block has only reached the device, whose buffer still has to come out.
    TSamples sound;
    long at = -1;
    Heard(speaker, speech, 1000, sound, at, 3s);
    ASSERT_GE(at, 0) << "the speech never came out of the speaker";
    ASSERT_GE(sound.size(), at + speech.size() + 1000);
    EXPECT_TRUE(std::equal(speech.begin(), speech.end(), sound.begin() + at))
        << "the six blocks did not play back to back";
    EXPECT_TRUE(AllZero(sound, at + speech.size(), at + speech.size() + 1000));
}

TEST_F(PulseTest, BlocksWrittenToTheRingComeOutBehindTheLeadInThenSilence) {
    test::TSpeakerReader speaker(pulse.Speaker());
    TDxOut dx(8000, 3840);
    TSpeaker output;
    output.mixer.Add(dx.Ring());
    ASSERT_NO_FATAL_FAILURE(output.Open(loop.Notifier(), {true, 0.0}));
    const TSamples speech = Speech(1920 * 4);
    // The window's rhythm: one write every 240 ms, then two empty ticks.
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 6; ++tick) {
        std::this_thread::sleep_until(next);
        if (tick < 4)
            dx.Write(speech.data() + tick * 1920, 3840);
        else
            dx.Write(nullptr, 0);
        next += 240ms;
    }
    EXPECT_FALSE(dx.Playing());
    // The speaker's reader gets the four blocks and a frame of what follows them.
    TSamples sound;
    long at = -1;
    Heard(speaker, speech, 1920, sound, at, 5s);
    ASSERT_GE(at, 384) << "the speech never came out of the speaker";
    EXPECT_TRUE(AllZero(sound, static_cast<std::size_t>(at) - 384, static_cast<std::size_t>(at)));
    ASSERT_GE(sound.size(), at + speech.size() + 1920);
    const auto differ = std::mismatch(speech.begin(), speech.end(), sound.begin() + at);
    EXPECT_EQ(differ.first, speech.end()) << "the four blocks did not play back to back: sample "
                                          << differ.first - speech.begin() << " differs";
    EXPECT_TRUE(AllZero(sound, at + speech.size(), sound.size()))
        << "something other than silence followed the last block";
}

TEST_F(PulseTest, ServerThatStopsMidStreamIsReportedOnceAndComesBack) {
    // ThreadSanitizer starts a helper thread of its own at the program's first new thread:
    // let that happen before counting.
    std::thread([] {}).join();
    const int threadsBefore = ThreadCount();
    std::vector<std::string> errors;
    auto report = [&](const std::string& m) { errors.push_back(m); };
    const TSamples speech = Speech(1920 * 8);
    {
        TACMIn in(loop.Notifier());
        TACMOut out;
        TDxOut dx(8000, 3840);
        TSpeaker output;
        output.mixer.Add(out.Source());
        output.mixer.Add(dx.Ring());
        in.SetBufferSize(3840);
        in.OnDeviceError = report;
        int frames = 0;
        in.OnBufferFull = [&](TACMIn&, const std::uint8_t*, std::int32_t) { ++frames; };
        in.Open(Pcm8k());
        out.SetNumBuffers(0);
        out.Open(8000);
        ASSERT_NO_FATAL_FAILURE(output.Open(loop.Notifier(), {true, 0.0}));
        int lost = 0;
        auto pumpAll = [&] {
            in.Pump();
            if (output.stream) {
                output.stream->Rearm();
                lost += output.stream->Lost();
                if (output.stream->Lost()) output.stream.reset();
            }
        };
        {
            test::TSpeakerReader speaker(pulse.Speaker());
            std::thread writer([&] { test::TMicWriter(pulse.Mic()).Write(speech); });
            for (int i = 0; i < 4; ++i) {
                out.Write(speech.data() + i * 1920, 3840);
                dx.Write(speech.data() + i * 1920, 3840);
                RunUntil(
                    pumpAll, [] { return false; }, 240ms);
            }
            pulse.Stop();  // mid-capture and mid-playback
            writer.join();
            ASSERT_TRUE(RunUntil(
                pumpAll, [&] { return errors.size() >= 1 && lost >= 1; }, 10s))
                << errors.size() << " errors, " << lost << " output losses";
            // Writing on goes nowhere, quietly.
            out.Write(speech.data(), 3840);
            dx.Write(speech.data(), 3840);
            dx.Write(nullptr, 0);
            RunUntil(
                pumpAll, [] { return false; }, 500ms);
        }
        EXPECT_GE(frames, 1);
        EXPECT_EQ(errors,
                  std::vector<std::string>{"WaveIn-Device The specified resource does not exist."});
        EXPECT_EQ(lost, 1);
        EXPECT_FALSE(in.Active());
        EXPECT_TRUE(test::Until([&] { return ThreadCount() <= threadsBefore; }, 5s))
            << ThreadCount() << " threads, " << threadsBefore << " before";

        // The server comes back: a new open works in both directions.
        pulse.Start();
        errors.clear();
        frames = 0;
        in.Open(Pcm8k());
        out.Close();
        out.Open(8000);
        ASSERT_NO_FATAL_FAILURE(output.Open(loop.Notifier()));
        test::TSpeakerReader speaker(pulse.Speaker());
        std::thread writer([&] { test::TMicWriter(pulse.Mic()).Write(speech); });
        for (int i = 0; i < 4; ++i) {
            out.Write(speech.data() + i * 1920, 3840);
            RunUntil(
                pumpAll, [] { return false; }, 240ms);
        }
        writer.join();
        RunUntil(
            pumpAll, [&] { return frames >= 3; }, 5s);
        EXPECT_GE(frames, 3);
        EXPECT_TRUE(test::Until(
            [&] {
                return Find(speaker.Samples(), TSamples(speech.begin(), speech.begin() + 200)) >= 0;
            },
            5s, [] { std::this_thread::sleep_for(50ms); }))
            << "the speech never came out of the speaker";
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(lost, 1);
    }
}

// The window's loop: every captured frame is written to both playback routes, which the one
// output plays together. Runs for
// ORVANE_SOAK_SECONDS (default 5), long under ThreadSanitizer to check the hand-over between
// the audio callbacks and the owner.
TEST_F(PulseTest, CaptureDrivesBothPlaybackRoutes) {
    const char* env = std::getenv("ORVANE_SOAK_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 5;
    test::TSpeakerReader speaker(pulse.Speaker());
    TACMIn in(loop.Notifier());
    TACMOut out;
    TDxOut dx(8000, 3840);
    TSpeaker output;
    output.mixer.Add(out.Source());
    output.mixer.Add(dx.Ring());
    std::vector<std::string> errors;
    in.OnDeviceError = [&](const std::string& m) { errors.push_back(m); };
    int frames = 0;
    in.SetBufferSize(3840);
    in.OnBufferFull = [&](TACMIn&, const std::uint8_t* data, std::int32_t size) {
        ++frames;
        out.Write(data, static_cast<std::uint32_t>(size));
        dx.Write(data, static_cast<std::uint32_t>(size));
    };
    in.Open(Pcm8k());
    out.Open(8000);
    ASSERT_NO_FATAL_FAILURE(output.Open(loop.Notifier(), {true, 0.0}));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        test::TMicWriter mic(pulse.Mic());
        const TSamples speech = Speech(1920 * 20);
        for (std::size_t i = 0; !stop; i = (i + 1) % 20)
            mic.Write(TSamples(speech.begin() + static_cast<long>(i * 1920),
                               speech.begin() + static_cast<long>((i + 1) * 1920)));
    });
    RunUntil(
        [&] {
            in.Pump();
            output.stream->Rearm();
        },
        [] { return false; }, std::chrono::seconds(seconds));
    stop = true;
    writer.join();
    in.Close();
    const int played = frames - static_cast<int>(out.BufferCount());
    out.Close();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_FALSE(output.stream->Lost());
    const int expected = seconds * 1000 / 240;
    EXPECT_GE(frames, expected * 8 / 10) << "frames " << frames;
    EXPECT_LE(frames, expected + 2);
    // Four held back and one playing; an underrun of a slow (sanitized) build delays a few more.
    EXPECT_GE(played, frames * 97 / 100 - 5);
    EXPECT_GT(speaker.Count(), static_cast<std::size_t>(seconds) * 8000 * 8 / 10);
}

}  // namespace
}  // namespace orvane
