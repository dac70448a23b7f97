#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/CueSource.h"
#include "ui/Announcements.h"
#include "ui/AudioPreferences.h"
#include "ui/MenuState.h"
#include "ui/MuteControls.h"
#include "ui/PlayerVolumePolicy.h"
#include "ui/Prompts.h"
#include "ui/RoomTree.h"
#include "ui/SessionController.h"
#include "ui/Settings.h"
#include "ui/SettingsForm.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QRadioButton;
class QSlider;
class QTabWidget;
class QPushButton;
class QSocketNotifier;

namespace orvane {
class TKeyBoardHook;
}

namespace orvane {
class TLevelMeter;
}

namespace orvane::ui {

class TAnnouncer;
class TEventNotifier;
class TShortcutKeyRows;

// The main window: widgets, menus and their wiring. The session and the audio loop live in
// the controller, the tree's rules in TRoomTree, every question to the user goes through
// TPrompts.
class TfrmMain : public QMainWindow {
    Q_OBJECT

  public:
    // keyHook: the push-to-talk key table, owned by the caller and alive as long as the window;
    // none in tests that need no keys.
    TfrmMain(TSoundBackend& sound, TPrompts& prompts, TKeyBoardHook* keyHook = nullptr,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    TSessionController& Controller() { return controller_; }
    TRoomTree& Tree() { return *tvRooms; }

    // The controls' values, and setting them as if the user had (handlers run); the mapping to
    // the stored settings is TSettingsForm's.
    TSoundSettings CurrentSettings() const;
    void ApplySettings(const TSoundSettings& settings);
    void ShowTalkKey();
    // The line under the push key that says what the key covers right now (plain text); shown
    // while the push key is selected.
    void ShowKeyCoverage(const QString& text);
    // Runs when the push key is selected or deselected and after the user chose another push,
    // mute or deafen key; set by the program.
    std::function<void()> PushKeyChanged;
    // Runs at the window's end to store the settings; set by the program.
    std::function<void(const TSoundSettings&)> SaveSettings;

    // The program is told to stop, with nobody to ask (a signal, the desktop session ending):
    // saves the settings at once (a failure goes to standard error), leaves the session with a
    // short wait (or abandons a connect in progress), closes every open box and dialog, closes
    // the window without the close query and ends the event loops. From then on no box or
    // dialog opens (StopRequested).
    void CloseWithoutQuery();
    // What the window's end does (leave the session, save the settings, wait a second at most
    // for the leave), for a program that ends without destroying it.
    void FinishForExit();

    // --- handlers of the menu commands ---
    void mniConnectServerClick();
    void mniConnectLoopBackClick();
    void minDisconnectServerClick();
    void QuitVelmora1Click();
    void puiChangetothisroomClick();
    void mniGetplayerstatsClick();
    void minAdminloginClick();
    void mniCreateRoomClick();
    void puiDeleteroomClick();
    void puiKickplayerClick();
    void mniChangePasswordClick();
    void mniChangeAdminPasswordClick();
    void mniSaveserverstateClick();
    void mniAboutClick();
    void mniEventSwitchesClick();
    void puiVolumeClick();
    void puiMuteLocallyClick();

    // Which session moments a screen reader is told about (all unless switched off); loaded
    // and saved with the listener's settings.
    TAnnouncements& Announcements() { return announcements_; }
    // Who is talking in the user's room, said to the screen reader (the window's Ctrl+T).
    void WhoIsTalking();

    // Desktop notifications of the session's moments while the window is in the background;
    // loaded and saved with the listener's settings ([Notifications]).
    TEventNotifier& Notifier() { return *notifier_; }
    // Which moments play their sound, and at what volume ([Sounds]); loaded and saved with the
    // listener's settings. The sounds are a source of the route's mixer for the window's life.
    TAnnouncements& Sounds() { return sounds_; }
    void ApplySoundVolume();
    // Mute and deafen: the Settings tab's boxes, the menu and tray commands and the keys.
    TMuteControls& Mute() { return *mute_; }
    // [Shortcuts] Mute= and Deafen=, as the Settings tab shows them; setting them runs
    // PushKeyChanged, as choosing them there does.
    TShortcutSettings ShortcutKeys() const;
    void SetShortcutKeys(const TShortcutSettings& keys);

    // The volumes given to players, per player name and server; loaded and saved by the
    // program with the other settings.
    TPlayerVolumes& PlayerVolumes() { return playerVolumes_; }
    // [Devices], [Processing], [PlayerVolume], [Connection], [Announcements],
    // [Notifications], [Shortcuts] and [Window] MinimizeToTray= of the settings file, beside the
    // sound settings: loading sets the controls (after ApplySettings), saving writes these and
    // touches nothing else.
    void LoadListenerSettings(const TIniFile& ini);
    TListenerSettings ListenerSettings() const;
    // Sets the controls as if the user had, without the information box.
    void ApplyListenerSettings(const TListenerSettings& settings);
    void SaveListenerSettings(TIniFile& ini) const;
    // The server part of the remembered volumes for the current session.
    const std::string& VolumeServer() const { return volumePolicy_.Server(); }

    // One server attempt with given entries (the command line's --connect): true when
    // connected.
    bool ConnectTo(const TConnectRequest& request);
    // The connect loop: the dialog (starting from request) until connected or cancelled.
    void ConnectWithDialog(TConnectRequest request);

    // The window's size and place, as [Window] keeps them, and putting the window there (on a
    // screen that still exists, no smaller than the smallest size).
    TWindowPlacement Placement() const;
    void ApplyPlacement(const TWindowPlacement& placement);
    // The size of a first start: the smallest width, as tall as the settings need where the
    // screen has room.
    QSize DefaultSize() const;

    // A second start of the program handed this over (server empty: only a raise). Raises the
    // window; with a server, offers to connect to it when nothing else is going on (no session,
    // no dialog or box open), otherwise says in the status bar why not.
    void FollowHandOver(const TConnectRequest& request);
    // Shows the window from the tray or the taskbar and brings it to the front.
    void RestoreFromTray();
    // The tray icon's one click: hides a window that is shown, otherwise shows it.
    void ToggleFromTray();
    // What the tray icon's tooltip says (plain text).
    QString TrayToolTip() const;

    // Menu items and popup items by their names, for tests and for the tray.
    QAction* Item(const char* name) const;
    QMenu* RoomPopup() const { return puRoom; }
    QMenu* TrayMenu() const { return PopupMenu1; }
    QLabel* StatusPanel(int i) const { return i == 0 ? panel0_ : panel1_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    void PrepareRoomPopup(QTreeWidgetItem* node);

    // The actions a TMenuState drives, by object name: the menus', then the room popup's.
    struct TMenuItem {
        const char* Name;
        TItemState TMenuState::*State;
    };
    static const std::vector<TMenuItem>& MenuItems();
    static const std::vector<TMenuItem>& PopupItems();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildMenus();
    TControlValues ReadControls() const;
    // Sets the sound controls, then the listener's, from values (handlers run).
    void ShowSoundControls(const TControlValues& values);
    void ShowListenerControls(const TControlValues& values);
    QWidget* BuildSettingsTab();
    void BindController();
    // The tray: a click shows or hides the window, the menu mutes, the tooltip tells where
    // the user is.
    void BindTray();
    void ShowTrayToolTip();
    // F6 and Ctrl+Tab (step 1), Shift+F6 and Ctrl+Shift+Tab (step -1): the focus goes round the
    // current page, the tab bar and the status bar.
    void CyclePane(int step);
    // The status bar's first panel, which F6 reaches, also tells what the others show.
    void DescribeStatus();
    // The sliders' values as the user thinks of them ("100 %"), for screen readers.
    void DescribeSliders();
    // Says text to the screen reader when there is something to say.
    void Say(const std::optional<std::string>& text);
    // One of the session's moments, told every way the user has it switched on (spoken,
    // notified): words gives its words for one way's switches.
    void Tell(const std::function<std::optional<std::string>(const TAnnouncements&)>& words);
    // The icons, the own entry and the status bar after mute or deafen changed.
    void ShowMuteState();
    void ShowSecondPanel();
    // A player came into or left the user's room (joined, left, moved).
    void AnnounceNeighbour(PlayerId player, bool came);
    // Plays the moment's sound when sounds and the event's switch are on.
    void PlayCue(TAnnounceEvent event, TCue cue);
    // The push-to-talk key's sounds, from every key report.
    void TalkKeyCue(std::uint32_t code, std::uint32_t flags);
    // The tray's tooltip and the status bar's room panel, after the session or the own room
    // changed.
    void ShowWhere();
    void FitRoomPanel();

    // The Cancel button shows while a connect runs or the reconnect waits.
    void ShowCancel();
    void ShowConnectedState(const std::string& status, const std::string& ownName);
    void ShowDisconnectedState();
    // The menus for the session as it stands and the tree's selection.
    void ApplyMenuState();
    void ShowMenuState(const TMenuState& state);
    TVoiceSettings VoiceSettings() const;
    void StartSessionAudio();
    // The status bar's playout delay, shown while the low-delay route plays.
    void ShowPlayoutDelay();
    void OnStatus(int state, const std::string& text);
    void tvRoomsPopup(QTreeWidgetItem* node, const QPoint& globalPos);
    void cbVoiceNormalizationClick();
    // Fills the device boxes from the last listing, keeping the choice.
    void FillDeviceLists(const TDeviceChoice& choice);
    void ShowDeviceNames(const TSoundRoute::TDeviceNames& names);
    // Asks the sound system for its devices; done when the settings tab is shown, not at start
    // (asking can take tens of milliseconds), and again each time to catch devices plugged in.
    void RefreshDeviceLists();
    void DeviceChanged();
    // What the tree's selection stands for (the server's key when nothing is selected).
    TPlayerKey SelectedKey() const;
    QTreeWidgetItem* SelectedNode() const;
    // A message caused by the server's frames: a box that does not wait, or the status bar when
    // one of its kind is open already.
    void ServerNotice(const QString& text, bool error);
    // Runs SaveSettings; a failure is written to standard error.
    void SaveSettingsNow();
    // Runs a handler; an exception that leaves it is shown and the program carries on.
    void Guard(const std::function<void()>& handler);

    TPrompts& prompts_;
    TKeyBoardHook* KeyHook = nullptr;
    QSocketNotifier* keyNotifier_ = nullptr;
    TSessionController controller_;

    QTabWidget* pages_ = nullptr;
    QWidget* settingsPage_ = nullptr;
    std::optional<TSoundRoute::TDeviceNames> deviceNames_;  // none until first listed
    TRoomTree* tvRooms = nullptr;
    QSlider* tbInputLevel = nullptr;
    QSlider* tbActicvation = nullptr;
    QSlider* TbSpeaker = nullptr;
    QCheckBox* cbMicBoost = nullptr;
    QCheckBox* cbVoiceNormalization = nullptr;
    QCheckBox* cbMicMute = nullptr;
    QCheckBox* cbUseDirectX = nullptr;
    QCheckBox* cbMuteSpeaker = nullptr;
    QCheckBox* cbDenoise = nullptr;
    QCheckBox* cbEchoCancel = nullptr;
    QCheckBox* cbLowDelay = nullptr;
    QCheckBox* cbMinimizeToTray = nullptr;
    QComboBox* cbInputDevice = nullptr;
    QComboBox* cbOutputDevice = nullptr;
    TLevelMeter* lvMicLevel = nullptr;
    QRadioButton* rbVoice = nullptr;
    QRadioButton* rbKey = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* lbKey = nullptr;
    QLabel* lbKeyCoverage = nullptr;
    QLabel* panel0_ = nullptr;
    QLabel* panel1_ = nullptr;
    QLabel* delayPanel_ = nullptr;
    // Shown while a connect runs or the reconnect waits: stops either.
    QPushButton* cancelButton_ = nullptr;
    QString endReason_;            // why the last session ended by itself, for the status bar
    QLabel* roomPanel_ = nullptr;  // the user's room while connected, where the bar has room
    QString roomName_;
    // Shown exactly when voice normalization is off.
    std::vector<QWidget*> micVolumeControls_;
    QMenu* puRoom = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QSystemTrayIcon* TrayBarIcon = nullptr;
    TAnnouncer* announcer_ = nullptr;
    TAnnouncements announcements_;
    TEventNotifier* notifier_ = nullptr;
    TAnnouncements sounds_{TEventOutput::Sound};
    std::unique_ptr<TCueSource> cues_;
    bool talkDown_ = false;  // as the sounds last told it
    TMuteControls* mute_ = nullptr;
    QLabel* mutePanel_ = nullptr;
    TShortcutKeyRows* keyRows_ = nullptr;
    std::uint16_t TalkKey = 123;
    bool loadingSettings_ = false;
    bool closeWithoutQuery_ = false;
    bool stopping_ = false;
    // Why the running reconnect's last attempt failed; told when the reconnect gives up.
    QString reconnectFailure_;
    bool settingsSaved_ = false;
    bool destroyed_ = false;
    TPlayerVolumes playerVolumes_;
    TPlayerVolumePolicy volumePolicy_{playerVolumes_, [this](PlayerId p, const TPlayerVolume& v) {
                                          controller_.SetPlayerVolume(p, v.Percent, v.Muted);
                                      }};
};

}  // namespace orvane::ui
