#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>

#include "ui/MuteKeys.h"
#include "ui/MuteState.h"

class QAction;
class QCheckBox;

namespace orvane::ui {

// Mute and deafen from everywhere the user can ask for them: the Settings tab's two mute boxes,
// the "Mute microphone" and "Deafen" commands (the Commands menu and the tray show the same
// actions, with their keys), and the mute and deafen keys from the key table. All of them go
// through one TMuteState; the boxes follow it, so whatever the boxes drive (the sound, what a
// screen reader is told) runs for each way alike.
class TMuteControls : public QObject {
    Q_OBJECT

  public:
    // The boxes belong to the caller and live as long as this object.
    TMuteControls(QCheckBox* micBox, QCheckBox* speakerBox, QObject* parent);

    QAction* MuteAction() const { return mute_; }
    QAction* DeafenAction() const { return deafen_; }
    const TMuteState& State() const { return state_; }

    // The keys, virtual-key codes (0: none); the actions show their names.
    void SetKeys(std::uint16_t mute, std::uint16_t deafen);
    std::uint16_t MuteKey() const { return keys_.MuteKey(); }
    std::uint16_t DeafenKey() const { return keys_.DeafenKey(); }

    // One event of the key table (virtual-key code, keystroke flags).
    void Key(std::uint32_t code, std::uint32_t flags);
    // The window lost the focus.
    void FocusLost() { keys_.FocusLost(); }

    void ToggleMute();
    void ToggleDeafen();

  signals:
    // After every change of State().
    void changed();

  private:
    // The user changed one box (set: the state's setter for it).
    void FromBox(void (TMuteState::*set)(bool), bool on);
    void Show();

    QCheckBox* micBox_;
    QCheckBox* speakerBox_;
    QAction* mute_;
    QAction* deafen_;
    TMuteState state_;
    TMuteKeys keys_;
    QElapsedTimer clock_;
    bool showing_ = false;
};

// A command's menu text with its key beside it ("Deafen\tF9"), or the caption alone.
QString WithKeyName(const QString& caption, std::uint16_t key);

}  // namespace orvane::ui
