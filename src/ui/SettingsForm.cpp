/*
 * Maps between the Settings tab's control values and the stored settings structs, and reads and
 * writes the listener sections and the [Window] keys. TSettingsForm owns one TControlValues. Sound
 * and Listener copy parts of it out, ApplySound and ApplyListener copy stored values in, and
 * SaveListener writes the current listener part through the device, processing and playback save
 * functions.
 */
#include "ui/SettingsForm.h"

#include <algorithm>

namespace orvane::ui {

TSoundSettings TSettingsForm::Sound() const {
    const TControlValues& v = values_;
    TSoundSettings s;
    // No clamp is applied here; only ApplySound clamps, because the controls already hold slider
    // positions.
    s.MicVol = v.InputLevel;
    s.MicMute = v.MicMute;
    s.DirectSoundOutput = v.UseDirectX;
    s.SpeakerVol = v.Speaker;
    s.SpeakerMute = v.MuteSpeaker;
    s.ActivationLevel = v.Activation;
    s.PushToTalk = v.PushKey;
    s.TalkKey = v.TalkKey;
    s.MicBoost = v.MicBoost;
    s.VoiceNorm = v.VoiceNormalization;
    return s;
}

void TSettingsForm::ApplySound(const TSoundSettings& s) {
    TControlValues& v = values_;
    // Keeps out-of-range stored values off the sliders: 25 becomes 20 and -1 becomes 0.
    v.InputLevel = std::clamp(s.MicVol, 0, SliderMax);
    v.MicMute = s.MicMute;
    v.UseDirectX = s.DirectSoundOutput;
    v.Speaker = std::clamp(s.SpeakerVol, 0, SliderMax);
    v.MuteSpeaker = s.SpeakerMute;
    v.Activation = std::clamp(s.ActivationLevel, 0, SliderMax);
    v.PushKey = s.PushToTalk;
    v.TalkKey = s.TalkKey;
    v.MicBoost = s.MicBoost;
    v.VoiceNormalization = s.VoiceNorm;
}

TListenerSettings TSettingsForm::Listener() const {
    return {values_.Devices, values_.Denoise, values_.LowDelay, values_.EchoCancel};
}

void TSettingsForm::ApplyListener(const TListenerSettings& s) {
    values_.Devices = s.Devices;
    values_.Denoise = s.Denoise;
    values_.LowDelay = s.LowDelay;
    values_.EchoCancel = s.EchoCancel;
}

TListenerSettings TSettingsForm::LoadListener(const TIniFile& ini) {
    // Read once, because it supplies both Denoise and EchoCancel below.
    const TProcessing processing = LoadProcessing(ini);
    return {LoadDeviceChoice(ini), processing.Denoise, LoadPlaybackChoice(ini).LowDelay,
            processing.EchoCancel};
}

void TSettingsForm::SaveListener(TIniFile& ini) const {
    const TListenerSettings s = Listener();
    SaveDeviceChoice(ini, s.Devices);
    // Brace initialisation fills the members in declaration order, so these two must stay in the
    // order that TProcessing declares them.
    SaveProcessing(ini, {s.Denoise, s.EchoCancel});
    SavePlaybackChoice(ini, {s.LowDelay});
}

TWindowPlacement LoadWindowPlacement(const TIniFile& ini) {
    TWindowPlacement p;
    const auto coordinate = [&ini](const char* key) {
        // A missing key gives 0, and the value is clamped to the signed 16-bit range, so 40000
        // becomes 32767.
        return std::clamp(ini.ReadInteger(WindowSection, key, 0), -32768, 32767);
    };
    p.Left = coordinate("Left");
    p.Top = coordinate("Top");
    p.Width = ini.ReadInteger(WindowSection, "Width", 0);
    p.Height = ini.ReadInteger(WindowSection, "Height", 0);
    // Both sizes are reset together: Width 800 with Height 0 gives 0 by 0, which the window treats
    // as a first start.
    if (p.Width <= 0 || p.Height <= 0 || p.Width > 32767 || p.Height > 32767)
        p.Width = p.Height = 0;
    p.Maximized = ini.ReadBool(WindowSection, "Maximized", false);
    return p;
}

void SaveWindowPlacement(TIniFile& ini, const TWindowPlacement& p) {
    ini.WriteInteger(WindowSection, "Left", p.Left);
    ini.WriteInteger(WindowSection, "Top", p.Top);
    ini.WriteInteger(WindowSection, "Width", p.Width);
    ini.WriteInteger(WindowSection, "Height", p.Height);
    ini.WriteBool(WindowSection, "Maximized", p.Maximized);
}

bool LoadMinimizeToTray(const TIniFile& ini) {
    // A missing key reads as on.
    return ini.ReadBool(WindowSection, "MinimizeToTray", true);
}

void SaveMinimizeToTray(TIniFile& ini, bool on) {
    ini.WriteBool(WindowSection, "MinimizeToTray", on);
}

}  // namespace orvane::ui
