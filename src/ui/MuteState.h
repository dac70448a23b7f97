#pragma once

namespace orvane::ui {

// The microphone's and the speaker's mute and deafen between them. Deafen mutes both and
// remembers what was muted before; undoing it puts that back. Unmuting either while deafened
// undoes the deafen first, so the other one returns to what it was before.
class TMuteState {
  public:
    bool MicMuted() const { return mic_; }
    bool SpeakerMuted() const { return speaker_; }
    bool Deafened() const { return deafened_; }

    void SetMicMuted(bool muted);
    void SetSpeakerMuted(bool muted);
    void SetDeafened(bool deafened);
    void ToggleMic() { SetMicMuted(!mic_); }
    void ToggleDeafen() { SetDeafened(!deafened_); }

    bool operator==(const TMuteState&) const = default;

  private:
    bool mic_ = false;
    bool speaker_ = false;
    bool deafened_ = false;
    bool micBefore_ = false;
    bool speakerBefore_ = false;
};

}  // namespace orvane::ui
