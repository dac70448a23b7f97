#include "ui/MuteControls.h"

#include <QAction>
#include <QCheckBox>

#include "hook/client/KeyNames.h"

namespace orvane::ui {

QString WithKeyName(const QString& caption, std::uint16_t key) {
    // After a tab a menu shows the text where shortcuts stand. No shortcut is set: the key
    // comes through the key table, which also sees it while other programs have the focus.
    if (key == 0) return caption;
    return caption + '\t' + QString::fromStdString(VirtualKeyName(key));
}

TMuteControls::TMuteControls(QCheckBox* micBox, QCheckBox* speakerBox, QObject* parent)
    : QObject(parent), micBox_(micBox), speakerBox_(speakerBox) {
    clock_.start();
    mute_ = new QAction("Mute microphone", this);
    mute_->setObjectName("mniMuteMicrophone");
    mute_->setCheckable(true);
    deafen_ = new QAction("Deafen", this);
    deafen_->setObjectName("mniDeafen");
    deafen_->setCheckable(true);
    deafen_->setToolTip("Mutes the speaker and the microphone; again undoes both");
    connect(mute_, &QAction::triggered, this, [this] { ToggleMute(); });
    connect(deafen_, &QAction::triggered, this, [this] { ToggleDeafen(); });
    connect(micBox_, &QCheckBox::toggled, this,
            [this](bool on) { FromBox(&TMuteState::SetMicMuted, on); });
    connect(speakerBox_, &QCheckBox::toggled, this,
            [this](bool on) { FromBox(&TMuteState::SetSpeakerMuted, on); });
    state_.SetMicMuted(micBox_->isChecked());
    state_.SetSpeakerMuted(speakerBox_->isChecked());
    Show();
}

void TMuteControls::SetKeys(std::uint16_t mute, std::uint16_t deafen) {
    keys_.SetKeys(mute, deafen);
    mute_->setText(WithKeyName("Mute microphone", mute));
    deafen_->setText(WithKeyName("Deafen", deafen));
}

void TMuteControls::Key(std::uint32_t code, std::uint32_t flags) {
    switch (keys_.Key(code, flags, clock_.elapsed())) {
        case TMuteKeys::TCommand::ToggleMute:
            return ToggleMute();
        case TMuteKeys::TCommand::ToggleDeafen:
            return ToggleDeafen();
        case TMuteKeys::TCommand::None:
            return;
    }
}

void TMuteControls::ToggleMute() {
    state_.ToggleMic();
    Show();
}

void TMuteControls::ToggleDeafen() {
    state_.ToggleDeafen();
    Show();
}

void TMuteControls::FromBox(void (TMuteState::*set)(bool), bool on) {
    // The boxes changing because Show set them: the state is theirs already.
    if (showing_) return;
    (state_.*set)(on);
    Show();
}

void TMuteControls::Show() {
    showing_ = true;
    // Each box's own handlers run (the sound follows, a screen reader is told).
    micBox_->setChecked(state_.MicMuted());
    speakerBox_->setChecked(state_.SpeakerMuted());
    showing_ = false;
    mute_->setChecked(state_.MicMuted());
    deafen_->setChecked(state_.Deafened());
    emit changed();
}

}  // namespace orvane::ui
