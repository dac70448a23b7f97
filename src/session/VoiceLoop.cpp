/*
 * Runs one frame of a session's audio: capture, processor, SendVoice, GetPlayback, sink. The
 * byte-count FrameArrived turns samples into a processed frame and ends in the frame overload,
 * which pulls playback even when nothing is sent. TTickSchedule paces Tick.
 */
#include "session/VoiceLoop.h"

#include <algorithm>

#include "session/Client.h"

namespace orvane {

void TVoiceLoop::SetSession(TClient* session) {
    session_ = session;
    frame_.clear();
    // Only a new session restarts the processor; passing nullptr leaves it alone.
    if (session && processor_) processor_->Restart();
}

void TVoiceLoop::Report(const std::exception& e) {
    // Report runs only inside catch blocks, so the bare throw rethrows the exception being
    // handled.
    if (!OnException) throw;
    OnException(e);
}

TVoiceFrame TVoiceLoop::FrameArrived(const std::int16_t* samples, int byteCount) {
    if (!session_) return {};
    if (!samples || byteCount < 2) return FrameArrived(nullptr);
    TCapturedFrame frame;
    try {
        // An odd last byte is dropped, so 3841 bytes give 1920 samples. Without a processor, the
        // frame stays empty and is not sent.
        if (processor_) frame = processor_->ProcessFrame(samples, byteCount / 2);
    } catch (const std::exception& e) {
        Report(e);
        frame = {};
    }
    if (!frame.Samples) return FrameArrived(nullptr);
    return FrameArrived(&frame);
}

TVoiceFrame TVoiceLoop::FrameArrived(const TCapturedFrame* frame) {
    TVoiceFrame result;
    if (!session_) return result;
    TClient& s = *session_;
    if (frame && frame->Samples && frame->Count > 0) {
        result.Captured = true;
        result.Level = frame->Level;
        try {
            result.Sent = s.SendVoice(*frame);
        } catch (const std::exception& e) {
            Report(e);
        }
    }
    try {
        s.GetPlayback(result.Played, result.PlayedBytes, result.Talking);
    } catch (const std::exception& e) {
        Report(e);
        result.Played = nullptr;
        result.PlayedBytes = 0;
        result.Talking.Clear();
    }
    if (!result.Played) result.PlayedBytes = 0;
    if (playback_) {
        // The sink is called even when there is nothing to play. result.Played is still returned
        // while the speaker is muted.
        const bool play = result.Played && result.PlayedBytes > 0 && !SpeakerMuted;
        try {
            playback_->Play(play ? result.Played : nullptr, play ? result.PlayedBytes : 0,
                            s.FrameBytes);
        } catch (const std::exception& e) {
            Report(e);
        }
    }
    // The user shows as talking as soon as the gate opens, whatever the played frame holds.
    if (result.Sent) result.Talking.Include(s.OwnPlayerId);
    return result;
}

TVoiceFrame TVoiceLoop::Tick() {
    if (!session_) return {};
    if (!capture_) return FrameArrived(nullptr, 0);
    // A negative FrameBytes counts as 0.
    const std::size_t samples = static_cast<std::size_t>(std::max(session_->FrameBytes, 0)) / 2;
    if (samples == 0) return FrameArrived(nullptr, 0);
    frame_.resize(samples);
    const bool captured = capture_->ReadFrame(frame_.data(), samples);
    return captured ? FrameArrived(frame_.data(), static_cast<int>(samples * 2))
                    : FrameArrived(nullptr, 0);
}

bool TTickSchedule::TakeDue(Clock::time_point now) {
    if (now < next_) return false;
    next_ += period_;
    // With a 240 ms period, next_ at 0 and now at 2000, next_ becomes 240, which is still over 960
    // behind, so it jumps to 2240.
    if (now - next_ > period_ * MaxCatchUpTicks) next_ = now + period_;
    return true;
}

}  // namespace orvane
