// The mapping between the Settings tab's controls and the stored settings, without widgets.
#include <gtest/gtest.h>

#include "ui/SettingsForm.h"

namespace orvane::ui {
namespace {

// The stored text goes through LoadSettings and LoadListener into the form, and then back out
// through SaveSettings and SaveListener. Getting equal text back shows that every key keeps its
// value, its spelling, its order and its CRLF ending, and that the unrelated [Elsewhere] section
// is kept.
TEST(SettingsForm, AStoredFileComesBackUnchangedThroughTheControls) {
    const char* const file =
        "[SoundSettings]\r\nnMicVol=3\r\nnDirectSoundOutput=1\r\nMicMute=1\r\nnSpeakerVol=17\r\n"
        "SpeakerMute=0\r\nActivationLevel=4\r\nPushToTalk=1\r\nTalkKey=65\r\nMicBoost=1\r\n"
        "VoiceNorm=0\r\n"
        "[Devices]\r\nInput=Webcam Mic\r\nOutput=\r\n"
        "[Processing]\r\nDenoise=1\r\n"
        "[Playback]\r\nLowDelay=1\r\n"
        "[Elsewhere]\r\nKept=1\r\n";
    const TIniFile ini = TIniFile::Parse(file);
    TSettingsForm form;
    // The sound half fills the sliders and sound check boxes. The listener half fills the devices,
    // Denoise and LowDelay.
    form.ApplySound(LoadSettings(ini));
    form.ApplyListener(TSettingsForm::LoadListener(ini));

    const TControlValues& v = form.Values();
    EXPECT_EQ(v.InputLevel, 3);
    EXPECT_EQ(v.Speaker, 17);
    EXPECT_EQ(v.Activation, 4);
    EXPECT_TRUE(v.UseDirectX && v.MicMute && v.PushKey && v.MicBoost && v.Denoise && v.LowDelay);
    EXPECT_FALSE(v.MuteSpeaker || v.VoiceNormalization);
    EXPECT_EQ(v.TalkKey, 65);
    // An empty Output value reads as an empty device name.
    EXPECT_EQ(v.Devices, (TDeviceChoice{"Webcam Mic", ""}));

    // The save goes into a fresh parse of the same text rather than an empty file, so the
    // comparison also covers [Elsewhere], which neither save owns.
    TIniFile saved = TIniFile::Parse(file);
    SaveSettings(saved, form.Sound());
    form.SaveListener(saved);
    EXPECT_EQ(saved.Text(), file);
}

TEST(SettingsForm, EachHalfLeavesTheOtherAloneAndSlidersStayInRange) {
    TControlValues start;
    start.Denoise = true;
    start.Devices = {"Mic", "Speaker"};
    // The design state already has Denoise on and both devices chosen, so ApplySound can be shown
    // to leave the listener half alone.
    TSettingsForm form(start);
    TSoundSettings sound;
    // These values are outside the slider range 0..20: 35 and 21 read as 20, and -4 reads as 0.
    sound.MicVol = 35;
    sound.SpeakerVol = -4;
    sound.ActivationLevel = 21;
    sound.DirectSoundOutput = false;
    form.ApplySound(sound);
    EXPECT_EQ(form.Values().InputLevel, 20);
    EXPECT_EQ(form.Values().Speaker, 0);
    EXPECT_EQ(form.Values().Activation, 20);
    EXPECT_FALSE(form.Values().UseDirectX) << "the stored default wins over the design state";
    EXPECT_EQ(form.Listener(), (TListenerSettings{{"Mic", "Speaker"}, true, false}));

    // A default listener clears the devices and both flags but keeps InputLevel at the 20 set
    // before.
    form.ApplyListener({});
    EXPECT_EQ(form.Values().InputLevel, 20);
    EXPECT_EQ(form.Listener(), TListenerSettings{});
}

TEST(SettingsForm, SavingTheListenerTouchesOnlyItsSections) {
    // Low delay off in a file that never had it: no [Playback] section appears.
    TIniFile ini = TIniFile::Parse("[SoundSettings]\r\nnMicVol=7\r\n");
    // A default form saves empty device names and Denoise=0, each new section after a blank CRLF
    // line.
    TSettingsForm().SaveListener(ini);
    EXPECT_EQ(ini.Text(),
              "[SoundSettings]\r\nnMicVol=7\r\n\r\n"
              "[Devices]\r\nInput=\r\nOutput=\r\n\r\n"
              "[Processing]\r\nDenoise=0\r\n");
    EXPECT_EQ(LoadSettings(ini).MicVol, 7);
}

TEST(SettingsForm, WindowPlacementRoundTripsAndNonsenseReadsAsNone) {
    TIniFile ini = TIniFile::Parse("[SoundSettings]\r\nnMicVol=7\r\n");
    EXPECT_EQ(LoadWindowPlacement(ini), TWindowPlacement{}) << "a first start";
    // A negative Left survives the round trip unchanged.
    const TWindowPlacement p{-1200, 35, 420, 800, true};
    SaveWindowPlacement(ini, p);
    EXPECT_EQ(LoadWindowPlacement(ini), p);
    EXPECT_EQ(LoadSettings(ini).MicVol, 7) << "the sound settings are untouched";

    // Each text has one bad size value: a negative height, an oversized width, or a word. Every
    // case reads both Width and Height as 0, so one bad value drops the whole size.
    for (const char* text :
         {"[Window]\r\nWidth=300\r\nHeight=-2\r\n", "[Window]\r\nWidth=40000\r\nHeight=500\r\n",
          "[Window]\r\nWidth=wide\r\nHeight=500\r\n"}) {
        const TWindowPlacement read = LoadWindowPlacement(TIniFile::Parse(text));
        EXPECT_EQ(read.Width, 0) << text;
        EXPECT_EQ(read.Height, 0) << text;
    }
    // An oversized Left is clamped to 32767 rather than dropped as a bad size is.
    EXPECT_EQ(LoadWindowPlacement(TIniFile::Parse("[Window]\r\nLeft=99999\r\n")).Left, 32767);
}

}  // namespace
}  // namespace orvane::ui
