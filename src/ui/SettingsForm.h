#pragma once

#include <cstdint>

#include "ui/AudioPreferences.h"
#include "ui/Settings.h"

namespace orvane::ui {

// The listener's own settings beside the sound settings of [SoundSettings].
struct TListenerSettings {
    TDeviceChoice Devices;  // "" = the default device
    bool Denoise = false;
    bool LowDelay = false;
    bool EchoCancel = false;
    bool operator==(const TListenerSettings&) const = default;
};

// What the Settings tab's controls hold, one field per control.
struct TControlValues {
    int InputLevel = 10;  // tbInputLevel, 0..20
    bool MicBoost = false;
    bool VoiceNormalization = false;
    bool MicMute = false;
    bool Denoise = false;
    bool EchoCancel = false;
    int Activation = 15;   // tbActicvation, 0..20
    bool PushKey = false;  // rbKey; rbVoice otherwise
    std::uint16_t TalkKey = 123;
    int Speaker = 10;  // TbSpeaker, 0..20
    bool UseDirectX = true;
    bool MuteSpeaker = false;
    bool LowDelay = false;
    TDeviceChoice Devices;  // the device boxes' choices by name, "" = the default device
    bool operator==(const TControlValues&) const = default;
};

// The mapping between the controls and the stored settings, without widgets: the window reads
// its controls into a TControlValues and shows one, everything else happens here.
class TSettingsForm {
  public:
    TSettingsForm() = default;
    explicit TSettingsForm(const TControlValues& values) : values_(values) {}

    const TControlValues& Values() const { return values_; }

    // The sound settings as the controls hold them, and setting the controls from stored
    // ones (slider positions clamped to 0..20). The listener's controls are left alone.
    TSoundSettings Sound() const;
    void ApplySound(const TSoundSettings& settings);

    // The device boxes, noise suppression, echo cancellation and low delay; the sound
    // controls are left alone.
    TListenerSettings Listener() const;
    void ApplyListener(const TListenerSettings& settings);

    // [Devices], [Processing] and [Playback] of the settings file. Saving writes only these
    // sections ([Playback] once low delay has been switched on) and touches nothing else.
    static TListenerSettings LoadListener(const TIniFile& ini);
    void SaveListener(TIniFile& ini) const;

  private:
    TControlValues values_;
};

// [Window] Left=, Top=, Width=, Height=, Maximized=: where the window was at the end of the
// last run. A size of 0 (or no section) means a first start: the window takes its default.
constexpr const char* WindowSection = "Window";
struct TWindowPlacement {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Maximized = false;
    bool operator==(const TWindowPlacement&) const = default;
};
// Sizes below zero or beyond 32767 read as none.
TWindowPlacement LoadWindowPlacement(const TIniFile& ini);
void SaveWindowPlacement(TIniFile& ini, const TWindowPlacement& placement);

// [Window] MinimizeToTray=: minimising hides the window into the tray (where there is one);
// off keeps it on the taskbar, where the keyboard and a screen reader find it. On when absent;
// the window writes it once it has been switched off.
bool LoadMinimizeToTray(const TIniFile& ini);
void SaveMinimizeToTray(TIniFile& ini, bool on);

}  // namespace orvane::ui
