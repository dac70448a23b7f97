/*
 * Keeps the microphone, speaker and deafen flags consistent. Deafen saves both mutes and forces
 * them on; undeafening restores the saved pair.
 */
#include "ui/MuteState.h"

namespace orvane::ui {

void TMuteState::SetDeafened(bool deafened) {
    if (deafened == deafened_) return;
    if (deafened) {
        micBefore_ = mic_;
        speakerBefore_ = speaker_;
        mic_ = speaker_ = true;
    } else {
        mic_ = micBefore_;
        speaker_ = speakerBefore_;
    }
    deafened_ = deafened;
}

void TMuteState::SetMicMuted(bool muted) {
    if (muted == mic_) return;
    // Deafened, both are muted: only an unmute comes here.
    if (deafened_) SetDeafened(false);
    mic_ = muted;
}

void TMuteState::SetSpeakerMuted(bool muted) {
    if (muted == speaker_) return;
    // Undeafening first restores both saved mutes, and the assignment after it then overrides the
    // speaker's alone.
    if (deafened_) SetDeafened(false);
    speaker_ = muted;
}

}  // namespace orvane::ui
