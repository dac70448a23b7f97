#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "audio/CapturePipeline.h"
#include "audio/NoiseSuppressor.h"
#include "audio/NoisySpeech.h"
#include "session/VoiceSettings.h"

namespace orvane {
namespace {

// What voice activation did with the frames of a noisy recording after its first 2 s (the time
// the noise estimate is given to settle, as it is while a session starts up).
struct TGateCount {
    int pauseFrames = 0;   // frames without any speech in them
    int pauseOpened = 0;   // ... whose own level opened the gate
    int pauseSent = 0;     // ... that were sent (own level or hang time)
    int speechFrames = 0;  // frames with speech in them
    int speechSent = 0;
};

TGateCount RunGate(const test::TNoisySpeech& ns, const std::vector<std::int16_t>& signal,
                   int position, bool denoise) {
    TCapturePipeline pipeline(nullptr, std::make_unique<TNoiseSuppressor>());
    const std::int32_t threshold = ActivationThreshold(position, 16);
    pipeline.SetActivationLevel(threshold);
    pipeline.SetDenoise(denoise);
    struct TKeep final : TCapturedFrameSink {
        TCapturedFrame Last;
        void FrameDone(const TCapturedFrame& f) noexcept override { Last = f; }
    } keep;
    TGateCount r;
    auto t = TSoundClock::now();
    for (std::size_t f = 0; f + 1920 <= signal.size(); f += 1920) {
        pipeline.Process(&signal[f], 1920, t, keep);
        t += std::chrono::milliseconds(240);
        const bool sent = keep.Last.Sent;
        if (f < 16000) continue;
        bool pause = true;
        for (std::size_t s = f / 160; s < (f + 1920) / 160; ++s) pause = pause && ns.pause[s];
        if (pause) {
            ++r.pauseFrames;
            r.pauseOpened += keep.Last.Level > threshold;
            r.pauseSent += sent;
        } else {
            ++r.speechFrames;
            r.speechSent += sent;
        }
    }
    return r;
}

TEST(DenoiseGate, SteadyNoiseNoLongerOpensTheGateInPauses) {
    struct TCase {
        test::TNoise kind;
        const char* name;
    };
    for (const TCase tc : {TCase{test::TNoise::White, "white"}, TCase{test::TNoise::Fan, "fan"}}) {
        SCOPED_TRACE(tc.name);
        // 3 s pauses after each of the two utterances.
        const auto ns = test::MakeNoisySpeech(tc.kind, 10.0, 2.0, 3.0);
        // 15: the default; 6: a threshold lowered below the noise's peaks.
        for (int position : {15, 6}) {
            SCOPED_TRACE(position);
            const auto clean = RunGate(ns, ns.clean, position, false);
            const auto noisy = RunGate(ns, ns.noisy, position, false);
            const auto denoised = RunGate(ns, ns.noisy, position, true);
            std::printf(
                "%s noise at 10 dB SNR, activation position %d: of %d pause frames "
                "%d opened the gate and %d were sent, denoised %d and %d; of %d speech "
                "frames %d sent, denoised %d, clean speech %d\n",
                tc.name, position, noisy.pauseFrames, noisy.pauseOpened, noisy.pauseSent,
                denoised.pauseOpened, denoised.pauseSent, noisy.speechFrames, noisy.speechSent,
                denoised.speechSent, clean.speechSent);
            // The cleaned pauses never open the gate by themselves; what is sent in them is
            // the hang time after speech, as for clean speech (give or take the denoiser's 20 ms
            // delay moving a speech edge into the next frame).
            EXPECT_EQ(denoised.pauseOpened, 0);
            EXPECT_LE(denoised.pauseSent, clean.pauseSent + 2);
            // Speech still gets through: at most the first frame of each utterance is lost when
            // it is barely above the threshold.
            EXPECT_GE(denoised.speechSent, clean.speechSent - 3);
        }
        // At the lowered threshold the noise alone keeps the gate open through every pause.
        const auto low = RunGate(ns, ns.noisy, 6, false);
        EXPECT_GE(low.pauseOpened * 4, low.pauseFrames * 3);
        EXPECT_EQ(low.pauseSent, low.pauseFrames);
    }
}

}  // namespace
}  // namespace orvane
