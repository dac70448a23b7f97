/*
 * Builds and runs the main window: a tab widget holding the room tree and a scrollable settings
 * page, a status bar of panels, the menus, a tray icon, and the wiring between these controls and
 * the session controller. The constructor builds the widgets, adds the cue sounds to the route's
 * mixer, hooks up the key listener when there is one, then applies default settings.
 * BindController turns the controller's signals into tree updates, status-bar text, spoken
 * announcements, desktop notifications and cue sounds. User actions run through Guard, which
 * reports a std::exception instead of letting it escape. Settings move as TControlValues:
 * ReadControls reads the widgets, TSettingsForm converts to and from the stored forms, and
 * ShowSoundControls or ShowListenerControls write the values back while loadingSettings_ keeps
 * handlers from playing cues or announcing; the destructor, FinishForExit and CloseWithoutQuery
 * save through SaveSettingsNow, skipping the save once settingsSaved_ is set.
 */
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cstdio>
#include <tuple>

#include "hook/client/KeyBoardHook.h"
#include "hook/client/KeyNames.h"
#include "hook/lib/KeyMap.h"
#include "net/Credentials.h"
#include "net/ServerAddress.h"
#include "ui/Announcer.h"
#include "ui/Application.h"
#include "ui/ConnectToServer.h"
#include "ui/DesktopNotifier.h"
#include "ui/DeviceBox.h"
#include "ui/DialogUtil.h"
#include "ui/EventNotifier.h"
#include "ui/Icons.h"
#include "ui/LevelMeter.h"
#include "ui/MuteIcons.h"
#include "ui/ShortcutKeyRows.h"
#include "ui/VersionInfo.h"

namespace orvane::ui {
namespace {

// What a tree node stands for; none for no node.
std::optional<TPlayerKey> KeyOf(const QTreeWidgetItem* node) {
    // A null node gives no key at all, so TMenuState::Connected sees "nothing chosen" instead of
    // whatever NodeKey makes of a null item.
    if (!node) return std::nullopt;
    return TRoomTree::NodeKey(node);
}

// The smallest window size; DefaultSize and ApplyPlacement never go below these values.
constexpr int WindowWidth = 250;
constexpr int WindowHeight = 432;
// Also the widest ShowSecondPanel lets the first panel be when it narrows it for the mute text or
// the Cancel button.
constexpr int PanelWidth = 150;  // the status bar's first panel
// Where remembered player volumes of the loopback test are kept.
constexpr const char* LoopBackVolumeServer = "loopback";
// Shown when "Use DirectX" is toggled by the user; loading settings and the still hidden window
// during construction give no box.
const char* const ReconnectText =
    "This new setting will be applied after a reconnect to a server (or local loopback)";

// Every volume-like slider runs 0 to 20 with a page step of 2. DescribeSliders reads a position as
// ten times its value in percent, so the starting position 10 is "100 %", which is where
// AddSliderBlock's centre mark stands, and 20 is "200 %".
QSlider* NewSlider(const char* name, int position) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setRange(0, 20);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setPageStep(2);
    slider->setValue(position);
    return slider;
}

// "Softer" and "Louder" above a slider, and below it a "100%" label over a short mark at the
// slider's centre. Returns the widgets so the caller can hide them together.
std::vector<QWidget*> AddSliderBlock(QGridLayout* grid, int row, QSlider* slider, bool centreMark) {
    // The labels take the block's first row in columns 0 and 2; the slider spans all three columns
    // of the row below, so callers reserve two grid rows per block and put their next widget at
    // row + 2.
    auto* softer = new QLabel("Softer");
    auto* louder = new QLabel("Louder");
    louder->setAlignment(Qt::AlignRight);
    grid->addWidget(softer, row, 0);
    grid->addWidget(louder, row, 2);
    grid->addWidget(slider, row + 1, 0, 1, 3);
    std::vector<QWidget*> block{softer, louder, slider};
    // The mark and "100%" go in the middle column of the label row, bottom-aligned so the mark
    // sits just above the slider's centre.
    if (centreMark) {
        auto* mark = new QFrame;
        mark->setFrameShape(QFrame::VLine);
        mark->setFixedSize(2, 6);
        auto* hundred = new QLabel("100%");
        hundred->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        auto* column = new QWidget;
        auto* v = new QVBoxLayout(column);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(mark, 0, Qt::AlignHCenter);
        v->addWidget(hundred, 0, Qt::AlignHCenter);
        grid->addWidget(column, row, 1, Qt::AlignHCenter | Qt::AlignBottom);
        // The centre column joins the returned widgets so hiding the block also hides its mark.
        block.push_back(column);
    }
    return block;
}

// The server's text passes through NameText like a player's name. ServerNotice collapses the line
// break to a space when the text ends up in the status bar instead of a box.
QString ErrorBoxText(int code, const std::string& text) {
    return QStringLiteral("Error: %1 \r\n%2").arg(code).arg(NameText(text));
}

}  // namespace

TfrmMain::TfrmMain(TSoundBackend& sound, TPrompts& prompts, TKeyBoardHook* keyHook, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts), KeyHook(keyHook), controller_(sound) {
    setObjectName("frmMain");
    setWindowIcon(AppIcon());
    // 250 x 432 is the smallest size; the window may grow, and the room tree grows with it.
    setMinimumSize(WindowWidth, WindowHeight);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // The tab widget is the central widget: the room tree on the first page, the scrolled settings
    // on the second.
    pages_ = new QTabWidget;
    // The tab bar is the Tab stop (it says which page shows); the frame around it is none.
    pages_->setFocusPolicy(Qt::NoFocus);  // passed on to the tab bar: given back below
    pages_->tabBar()->setFocusPolicy(Qt::TabFocus);
    tvRooms = new TRoomTree;
    pages_->addTab(tvRooms, "Rooms");
    // BuildSettingsTab must run before anything below that uses the settings controls:
    // TMuteControls takes the two mute boxes, and BuildMenus and BindTray use mute_.
    settingsPage_ = BuildSettingsTab();
    // At the smallest size (or a large scale factor) the settings scroll instead of clipping.
    auto* settingsScroll = new QScrollArea;
    settingsScroll->setObjectName("SettingsScroll");
    // setWidget puts the page inside the scroll area's viewport, so
    // settingsPage_->parentWidget()->parentWidget() is this scroll area, which the currentChanged
    // handler below relies on.
    settingsScroll->setWidget(settingsPage_);
    settingsScroll->setWidgetResizable(true);
    settingsScroll->setFrameShape(QFrame::NoFrame);
    settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: the settings in it are, and it scrolls to the one in focus.
    settingsScroll->setFocusPolicy(Qt::NoFocus);
    pages_->addTab(settingsScroll, "Settings");
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        // Compared against the scroll area, not the page, because the tab holds the scroll area.
        // Each time the Settings tab comes forward the sound system is asked for its devices
        // again.
        if (pages_->widget(index) == settingsPage_->parentWidget()->parentWidget())
            Guard([&] { RefreshDeviceLists(); });
    });
    setCentralWidget(pages_);

    // The panels show the server's and the user's texts: never rich text.
    panel0_ = new QLabel;
    panel0_->setObjectName("StatusPanel0");
    panel0_->setTextFormat(Qt::PlainText);
    // Fixed so the first panel does not jump with its text; ShowSecondPanel narrows it when the
    // right side of the bar needs room.
    panel0_->setFixedWidth(PanelWidth);
    // F6 reaches the status bar here; a screen reader reads the other panels with it.
    panel0_->setFocusPolicy(Qt::ClickFocus);
    panel1_ = new QLabel;
    panel1_->setObjectName("StatusPanel1");
    panel1_->setTextFormat(Qt::PlainText);
    // 50 pixels clip a name like "Test player" in every desktop font: this panel takes the
    // rest of the bar instead.
    panel1_->setMinimumWidth(50);
    statusBar()->setSizeGripEnabled(true);
    statusBar()->addWidget(panel0_);
    // The stretch factor 1 gives the second panel whatever width the others leave.
    statusBar()->addWidget(panel1_, 1);
    // Stays hidden until FitRoomPanel finds a room name and enough width to read it.
    roomPanel_ = new QLabel;
    roomPanel_->setObjectName("StatusRoom");
    roomPanel_->setTextFormat(Qt::PlainText);
    roomPanel_->setToolTip("Your room");
    roomPanel_->hide();
    statusBar()->addWidget(roomPanel_);
    // Shown only while the controller reports a playout delay (ShowPlayoutDelay).
    delayPanel_ = new QLabel;
    delayPanel_->setObjectName("StatusPlayoutDelay");
    delayPanel_->setToolTip(
        "Playout delay: how long the voices you hear wait on this computer against network "
        "jitter (low delay)");
    delayPanel_->hide();
    statusBar()->addWidget(delayPanel_);
    // A permanent widget stays at the bar's right end and is not covered by showMessage texts;
    // ShowMuteState decides its text and visibility.
    mutePanel_ = new QLabel;
    mutePanel_->setObjectName("StatusMute");
    mutePanel_->hide();
    statusBar()->addPermanentWidget(mutePanel_);
    // Visible only while connecting or reconnecting; ShowCancel keeps it in step with the
    // controller.
    cancelButton_ = new QPushButton("Cancel");
    cancelButton_->setObjectName("StatusCancel");
    cancelButton_->setToolTip("Stop connecting");
    cancelButton_->hide();
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        // After the cancel the controller may no longer be connecting, so ShowCancel hides the
        // button and restores the second panel at once.
        controller_.CancelConnect();
        ShowCancel();
    });
    statusBar()->addPermanentWidget(cancelButton_);

    // Speaks texts for screen readers; Say and WhoIsTalking go through it.
    announcer_ = new TAnnouncer(this);
    // Desktop notifications go out over the session bus; the bus is fetched through the lambda
    // each time it is needed, not once here.
    notifier_ =
        new TEventNotifier(new TDesktopNotifier([] { return QDBusConnection::sessionBus(); },
                                                TDesktopNotifier::RouteHere(), this),
                           this);
    // Any of the program's windows in front (a dialog too): the user sees what happens.
    notifier_->WindowActive = [] { return QApplication::activeWindow() != nullptr; };
    {
        std::vector<std::string> problems;
        // The cue source must exist before ApplySoundVolume and the mixer's Add, both of which
        // dereference it.
        cues_ = std::make_unique<TCueSource>(LoadCueSounds(SoundsDir(), &problems));
        // A sound that cannot be used leaves its moment silent.
        for (const std::string& p : problems) std::fprintf(stderr, "orvane: %s\n", p.c_str());
        // Uses the cue volume held by sounds_ at this point; LoadListenerSettings applies it again
        // after loading the stored one.
        ApplySoundVolume();
        // Added to the route's mixer here and removed in both the destructor and FinishForExit
        // before cues_ goes away.
        controller_.Route().Mixer().Add(*cues_);
        // "Connection lost" is asked for as the session's sound ends: it is still heard.
        controller_.Route().KeepOutputOpen = [this] { return cues_->Busy(); };
    }
    // Created after the settings page, whose two mute boxes it drives, and before BuildMenus,
    // which places its mute and deafen actions in the Commands menu.
    mute_ = new TMuteControls(cbMicMute, cbMuteSpeaker, this);
    connect(mute_, &TMuteControls::changed, this, [this] { ShowMuteState(); });
    // BuildMenus creates PopupMenu1 and the named actions that the tray setup and ShowMenuState
    // look up below.
    BuildMenus();
    // BindController runs before ShowDisconnectedState and ApplySettings, so the states they set
    // up already reach the window through the controller's signals.
    BindController();

    // Without a key listener the controller gets no key query, no key callback is set and no event
    // filter is installed; eventFilter calls KeyHook without a check, so the filter must stay tied
    // to a listener being present.
    if (KeyHook) {
        // Any nonzero answer from the listener counts as held down.
        controller_.IsKeyDown = [this](std::uint16_t key) { return KeyHook->IsKeyDown(key) != 0; };
        // Every key change from every source that feeds the table: the gate runs where the
        // microphone's periods arrive and is told of it; the mute and deafen keys act on it.
        KeyHook->OnKey = [this](std::uint32_t code, std::uint32_t flags) {
            // Called outside Guard and first, so the talk gate hears of the key change even if the
            // mute or cue handling throws.
            controller_.TalkKeyChanged();
            Guard([&] {
                mute_->Key(code, flags);
                TalkKeyCue(code, flags);
            });
        };
        // A negative handle means the listener has no socket to watch; otherwise each readable
        // moment makes it read what is waiting, which in turn calls OnKey.
        if (KeyHook->SocketHandle() >= 0) {
            keyNotifier_ =
                new QSocketNotifier(KeyHook->SocketHandle(), QSocketNotifier::Read, this);
            connect(keyNotifier_, &QSocketNotifier::activated, this,
                    [this] { KeyHook->ReadPending(); });
        }
        // The window's own keys, for when the listener cannot see the whole display.
        qApp->installEventFilter(this);
    }

    setWindowTitle(QStringLiteral("Chorvanta v") +
                   QString::fromStdString(VersionInfo().VersionText()));
    // Starts in the disconnected look: empty tree, session menus disabled, "Disconnected" in the
    // first panel, audio stopped.
    ShowDisconnectedState();
    // Default settings go through the same TSettingsForm path as stored ones, so the controls and
    // the controller start in agreement.
    ApplySettings(TSoundSettings{});
    ApplyListenerSettings(TListenerSettings{});
    // The device lists, the level meter and the noise suppression box need a little more
    // height than the classic layout: the window starts that much taller where the screen
    // has room for it.
    resize(DefaultSize());

    // Created only after BuildMenus, because its context menu is PopupMenu1.
    TrayBarIcon = new QSystemTrayIcon(AppIcon(), this);
    TrayBarIcon->setContextMenu(PopupMenu1);
    // BindTray inserts the mute actions before the menu's Close item, which BuildMenus created.
    BindTray();
    // Run again now that the tray icon exists, so it gets the mute-aware icon and tooltip too.
    ShowMuteState();
    // Without a system tray the icon is never shown, and changeEvent then leaves minimising as
    // usual.
    if (QSystemTrayIcon::isSystemTrayAvailable()) TrayBarIcon->show();

    // Centred on the primary screen; ApplyPlacement may move it later to a remembered place.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Teardown order matters: silence the controller's signals, drop callbacks that capture this, end
// the session, take the cues out of the mixer while cues_ still exists, then save unless already
// saved.
TfrmMain::~TfrmMain() {
    // The controller's signals must not reach this half-destroyed window.
    controller_.blockSignals(true);
    // The listener may outlive the window; its callback captures this.
    if (KeyHook) KeyHook->OnKey = nullptr;
    // The callback reads cues_, which is destroyed with this window.
    controller_.Route().KeepOutputOpen = nullptr;
    controller_.EndForClose();
    controller_.Route().Mixer().Remove(*cues_);
    // CloseWithoutQuery and FinishForExit save first and set settingsSaved_, so the settings are
    // written only once.
    if (!settingsSaved_) SaveSettingsNow();
    if (TrayBarIcon) TrayBarIcon->hide();
}

// Without a SaveSettings callback nothing is written and settingsSaved_ stays false.
void TfrmMain::SaveSettingsNow() {
    if (!SaveSettings) return;
    try {
        SaveSettings(CurrentSettings());
        // Set only after a save that did not throw, so a failed save is tried again by the
        // destructor.
        settingsSaved_ = true;
    } catch (const std::exception& e) {
        // The program is ending: a box would hold the end off with nobody there to close it.
        ReportOnStandardError(QString::fromLocal8Bit(e.what()));
    }
}

// Builds the Settings page: three group boxes (microphone, sending, output) plus the tray option,
// then ties each control's signals to the controller. Every control member the rest of the window
// touches is created here.
QWidget* TfrmMain::BuildSettingsTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);

    auto* mic = new QGroupBox("Microphone input Settings");
    auto* micGrid = new QGridLayout(mic);
    micGrid->setContentsMargins(6, 2, 6, 2);
    micGrid->setVerticalSpacing(0);
    // Starts at 10, the 100% centre of the 0 to 20 scale.
    tbInputLevel = NewSlider("tbInputLevel", 10);
    // Kept so cbVoiceNormalizationClick can hide the whole volume block, with the boost box added
    // below, while normalisation is on.
    micVolumeControls_ = AddSliderBlock(micGrid, 0, tbInputLevel, true);
    cbMicBoost = new QCheckBox("Boost Microphone");
    cbVoiceNormalization = new QCheckBox("Voice Normalization");
    cbMicMute = new QCheckBox("Mute");
    cbMicMute->setAccessibleName("Mute microphone");
    micGrid->addWidget(cbMicBoost, 2, 0, 1, 2);
    micGrid->addWidget(cbMicMute, 2, 2, Qt::AlignRight);
    micGrid->addWidget(cbVoiceNormalization, 3, 0, 1, 3);
    micVolumeControls_.push_back(cbMicBoost);
    cbDenoise = new QCheckBox("Noise suppression");
    cbDenoise->setToolTip("Takes steady background noise (fans, hum, hiss) out of the microphone");
    micGrid->addWidget(cbDenoise, 4, 0, 1, 2);
    cbEchoCancel = new QCheckBox("Echo cancellation");
    cbEchoCancel->setObjectName("cbEchoCancel");
    cbEchoCancel->setAccessibleName("Echo cancellation");
    cbEchoCancel->setToolTip(
        "Takes the others' voices coming from your speakers out of the microphone. Use it with "
        "speakers instead of a headset");
    // A row of its own: beside "Noise suppression" it would not fit the narrow column.
    micGrid->addWidget(cbEchoCancel, 5, 0, 1, 3);
    cbInputDevice = new TDeviceBox("Microphone device");
    cbInputDevice->setObjectName("cbInputDevice");
    auto* inputLabel = new QLabel("Device");
    inputLabel->setAccessibleName("Microphone device");
    inputLabel->setBuddy(cbInputDevice);
    micGrid->addWidget(inputLabel, 6, 0);
    micGrid->addWidget(cbInputDevice, 6, 1, 1, 2);
    column->addWidget(mic);

    auto* send = new QGroupBox("Send Settings");
    auto* sendGrid = new QGridLayout(send);
    sendGrid->setContentsMargins(6, 2, 6, 2);
    sendGrid->setVerticalSpacing(0);
    // Starts at position 15; the activation block has no centre mark and its widgets are not kept,
    // so normalisation never hides it.
    tbActicvation = NewSlider("tbActicvation", 15);
    AddSliderBlock(sendGrid, 0, tbActicvation, false);
    rbVoice = new QRadioButton("Voice activation");
    rbVoice->setChecked(true);
    rbKey = new QRadioButton("Push Key");
    Button1 = new QPushButton("SetKey");
    Button1->setObjectName("Button1");
    Button1->setAccessibleName("Set push-to-talk key…");
    // Placeholder text; ShowTalkKey replaces it with the name of TalkKey once settings are shown.
    lbKey = new QLabel("F12");
    lbKey->setObjectName("lbKey");
    // The level meter under the slider, its ends under the handle's centre at 0 and 20.
    lvMicLevel = new TLevelMeter;
    lvMicLevel->setObjectName("lvMicLevel");
    // Half the slider's handle length on each side: with a 20-pixel handle the meter is inset 10
    // pixels at both ends, so its ends sit under the handle's centre at positions 0 and 20.
    const int handle =
        tbActicvation->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, tbActicvation);
    lvMicLevel->setInsets(handle / 2, handle / 2);
    sendGrid->addWidget(lvMicLevel, 2, 0, 1, 3);
    sendGrid->addWidget(rbVoice, 3, 0, 1, 3);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(rbKey);
    keyRow->addWidget(Button1);
    keyRow->addWidget(lbKey, 1);
    sendGrid->addLayout(keyRow, 4, 0, 1, 3);
    // Shown only with the push key chosen and a non-empty text, both here via ShowKeyCoverage and
    // when the radio button toggles.
    lbKeyCoverage = new QLabel;
    lbKeyCoverage->setObjectName("lbKeyCoverage");
    lbKeyCoverage->setTextFormat(Qt::PlainText);
    // One line in the narrow column: a little smaller than the controls' text, and the whole
    // text in the tooltip should a wide desktop font still cut it.
    QFont small = lbKeyCoverage->font();
    // Nine tenths of the inherited size, for example 10 points becomes 9.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    lbKeyCoverage->setFont(small);
    lbKeyCoverage->hide();
    sendGrid->addWidget(lbKeyCoverage, 5, 0, 1, 3);
    // Rows for choosing the mute and deafen keys; a choice goes to SetShortcutKeys, which stores
    // them in mute_ and shows them back in these rows.
    keyRows_ = new TShortcutKeyRows(prompts_);
    sendGrid->addWidget(keyRows_, 6, 0, 1, 3);
    connect(keyRows_, &TShortcutKeyRows::keysChosen, this,
            [this](const TShortcutSettings& keys) { Guard([&] { SetShortcutKeys(keys); }); });
    column->addWidget(send);

    auto* out = new QGroupBox("Output Settings");
    auto* outGrid = new QGridLayout(out);
    outGrid->setContentsMargins(6, 2, 6, 2);
    outGrid->setVerticalSpacing(0);
    TbSpeaker = NewSlider("TbSpeaker", 10);
    AddSliderBlock(outGrid, 0, TbSpeaker, true);
    cbUseDirectX = new QCheckBox("Use DirectX");
    cbUseDirectX->setChecked(true);
    cbMuteSpeaker = new QCheckBox("Mute");
    cbMuteSpeaker->setAccessibleName("Mute speaker");
    cbLowDelay = new QCheckBox("Low delay");
    cbLowDelay->setToolTip(
        "Plays each voice as it arrives instead of with the next captured frame: the others are "
        "heard up to about a second sooner, and a lost frame is filled in from the voice. "
        "Costs a little more processor time (the sound card is serviced every 20 to 30 ms). "
        "Takes the place of the \"Use DirectX\" route; applies at once.");
    // The window is narrow: the two route boxes stand one above the other.
    outGrid->addWidget(cbUseDirectX, 2, 0, 1, 2);
    outGrid->addWidget(cbMuteSpeaker, 2, 2, Qt::AlignRight);
    outGrid->addWidget(cbLowDelay, 3, 0, 1, 2);
    cbOutputDevice = new TDeviceBox("Speaker device");
    cbOutputDevice->setObjectName("cbOutputDevice");
    cbOutputDevice->setAccessibleName("Output device");
    auto* outputLabel = new QLabel("Device");
    outputLabel->setAccessibleName("Output device");
    outputLabel->setBuddy(cbOutputDevice);
    outGrid->addWidget(outputLabel, 4, 0);
    outGrid->addWidget(cbOutputDevice, 4, 1, 1, 2);
    column->addWidget(out);
    // Checked by default; SaveListenerSettings writes the setting only when it is off or was
    // stored before.
    cbMinimizeToTray = new QCheckBox("Minimise to the tray");
    cbMinimizeToTray->setObjectName("cbMinimizeToTray");
    cbMinimizeToTray->setChecked(true);
    cbMinimizeToTray->setToolTip(
        "Minimising hides the window into the tray; off, it stays on the taskbar");
    column->addWidget(cbMinimizeToTray);
    column->addStretch(1);

    for (auto [box, name] : {std::pair{cbMicBoost, "cbMicBoost"},
                             {cbVoiceNormalization, "cbVoiceNormalization"},
                             {cbMicMute, "cbMicMute"},
                             {cbUseDirectX, "cbUseDirectX"},
                             {cbMuteSpeaker, "cbMuteSpeaker"},
                             {cbLowDelay, "cbLowDelay"}})
        box->setObjectName(name);
    rbVoice->setObjectName("rbVoice");
    rbKey->setObjectName("rbKey");
    // The group boxes' titles do not say what a slider sets.
    tbInputLevel->setAccessibleName("Microphone volume");
    tbActicvation->setAccessibleName("Voice activation threshold");
    TbSpeaker->setAccessibleName("Speaker volume");
    // Each move rewrites the sliders' spoken descriptions; the call after the loop sets them for
    // the starting positions.
    for (QSlider* slider : {tbInputLevel, tbActicvation, TbSpeaker})
        connect(slider, &QSlider::valueChanged, this, [this] { DescribeSliders(); });
    DescribeSliders();

    // The raw 0 to 20 position goes to the controller; the meaning of the scale is left to it.
    connect(tbInputLevel, &QSlider::valueChanged, this,
            [this](int v) { Guard([&] { controller_.SetInputLevel(v); }); });
    connect(TbSpeaker, &QSlider::valueChanged, this,
            [this](int v) { Guard([&] { controller_.SetSpeakerLevel(v); }); });
    connect(tbActicvation, &QSlider::valueChanged, this, [this](int v) {
        // The meter's mark comes from ActivationThreshold, the same call ShowSoundControls uses,
        // so mark and gate agree after both a move and a load; the controller itself gets the raw
        // position.
        lvMicLevel->setActivationLevel(ActivationThreshold(v, 16));
        Guard([&] { controller_.ApplyActivationLevel(v); });
    });
    // rbKey has a second toggled handler at the end of this method; both run on each toggle, this
    // one telling the controller the sending mode.
    connect(rbKey, &QRadioButton::toggled, this,
            [this](bool on) { Guard([&] { controller_.SetPushToTalk(on); }); });
    connect(cbMicBoost, &QCheckBox::toggled, this,
            [this](bool on) { Guard([&] { controller_.SetBoost(on); }); });
    connect(cbVoiceNormalization, &QCheckBox::toggled, this,
            [this] { Guard([&] { cbVoiceNormalizationClick(); }); });
    // The controller is told first, also while settings load; the cue and the announcement are
    // left out during a load so starting the program makes no sound.
    connect(cbMicMute, &QCheckBox::toggled, this, [this](bool on) {
        controller_.SetMicMuted(on);
        if (!loadingSettings_)
            PlayCue(TAnnounceEvent::MicrophoneMuted, on ? TCue::Muted : TCue::Unmuted);
        // The box in focus says its state itself; from the tray or elsewhere it is told.
        if (!loadingSettings_ && !cbMicMute->hasFocus())
            Tell([on](const TAnnouncements& a) { return a.MicrophoneMuted(on); });
    });
    // Unlike the microphone, a speaker mute plays no cue; it is still announced unless the box
    // itself has focus.
    connect(cbMuteSpeaker, &QCheckBox::toggled, this, [this](bool on) {
        controller_.SetSpeakerMuted(on);
        if (!loadingSettings_ && !cbMuteSpeaker->hasFocus())
            Tell([on](const TAnnouncements& a) { return a.SpeakerMuted(on); });
    });
    // The ring takes over at the next session; the low-delay route at once.
    connect(cbUseDirectX, &QCheckBox::toggled, this, [this] {
        // isVisible keeps the box away during construction, when defaults are applied to a hidden
        // window.
        if (isVisible() && !loadingSettings_) prompts_.Information(ReconnectText);
    });
    connect(cbLowDelay, &QCheckBox::toggled, this,
            [this](bool on) { Guard([&] { controller_.SetLowDelay(on); }); });
    connect(cbDenoise, &QCheckBox::toggled, this,
            [this](bool on) { Guard([&] { controller_.SetDenoise(on); }); });
    // Applies at once, also while connected: from the microphone's next period on.
    connect(cbEchoCancel, &QCheckBox::toggled, this,
            [this](bool on) { Guard([&] { controller_.SetEchoCancel(on); }); });
    // The meter's threshold mark only counts under voice activation; PushKeyChanged is an optional
    // callback and is skipped when unset.
    connect(rbKey, &QRadioButton::toggled, this, [this](bool on) {
        lvMicLevel->setThresholdShown(!on);
        lbKeyCoverage->setVisible(on && !lbKeyCoverage->text().isEmpty());
        if (PushKeyChanged) PushKeyChanged();
    });
    // The meter shows quiet while muted regardless of level.
    connect(cbMicMute, &QCheckBox::toggled, this, [this](bool on) { lvMicLevel->setMuted(on); });
    // FillDeviceLists blocks these boxes' signals while refilling, so only a user's choice reaches
    // DeviceChanged.
    for (QComboBox* box : {cbInputDevice, cbOutputDevice})
        connect(box, &QComboBox::currentIndexChanged, this,
                [this] { Guard([&] { DeviceChanged(); }); });
    // The note names a device as the sound system does: shown as a player's name is.
    controller_.Route().OnDeviceFallback = [this](const std::string& text) {
        // Shown for ten seconds; a later showMessage replaces it sooner.
        statusBar()->showMessage(NameText(text), 10000);
    };
    controller_.Route().OnDeviceNames = [this](const TSoundRoute::TDeviceNames& names) {
        ShowDeviceNames(names);
    };
    connect(Button1, &QPushButton::clicked, this, [this] {
        Guard([&] {
            const std::uint16_t before = TalkKey;
            // TalkKey is compared with its value from before the dialog, so PushKeyChanged runs
            // only when the key actually changed; the controller and the label are updated either
            // way.
            prompts_.RunChooseKey(TalkKey);
            controller_.SetTalkKey(TalkKey);
            ShowTalkKey();
            if (TalkKey != before && PushKeyChanged) PushKeyChanged();
        });
    });
    return page;
}

// Builds the menu bar, the room popup, the tray menu and the window's keyboard shortcuts. Each
// action gets an object name; Item and the MenuItems and PopupItems tables find the actions by
// those names, so a name here must match its table entry.
void TfrmMain::BuildMenus() {
    auto add = [this](QMenu* menu, const char* name, const char* caption, void (TfrmMain::*fn)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        // Each menu command runs through Guard, so an exception from it is shown instead of
        // leaving the slot.
        connect(action, &QAction::triggered, this, [this, fn] { Guard([&] { (this->*fn)(); }); });
        return action;
    };
    // Alt and the underlined letter open a menu; the texts read as before.
    QMenu* connection = menuBar()->addMenu("&Connection");
    add(connection, "mniConnectServer", "Connect to Server", &TfrmMain::mniConnectServerClick);
    add(connection, "mniConnectLoopBack", "Loop Back Test", &TfrmMain::mniConnectLoopBackClick);
    add(connection, "minDisconnectServer", "Disconnect", &TfrmMain::minDisconnectServerClick);
    connection->addSeparator();
    add(connection, "QuitVelmora1", "Quit Chorvanta", &TfrmMain::QuitVelmora1Click);

    QMenu* commands = menuBar()->addMenu("Co&mmands");
    add(commands, "mniChangeRoom", "Change Room", &TfrmMain::puiChangetothisroomClick);
    add(commands, "mniGetplayerstats", "Get player stats", &TfrmMain::mniGetplayerstatsClick);
    commands->addSeparator();
    add(commands, "minAdminlogin", "Admin login", &TfrmMain::minAdminloginClick);
    add(commands, "mniCreateRoom", "Create Room", &TfrmMain::mniCreateRoomClick);
    add(commands, "mniDeleteRoom", "Delete Room", &TfrmMain::puiDeleteroomClick);
    add(commands, "mniKickPlayer", "Kick Player", &TfrmMain::puiKickplayerClick);
    add(commands, "mniChangePassword", "Change Password", &TfrmMain::mniChangePasswordClick);
    add(commands, "mniChangeAdminPassword", "Change Admin Password",
        &TfrmMain::mniChangeAdminPasswordClick);
    add(commands, "mniSaveserverstate", "Save Server Rooms", &TfrmMain::mniSaveserverstateClick);
    // Always at hand, connected or not: after the session's commands.
    commands->addSeparator();
    // The same QAction objects that mute_ owns, so their checked state is shared with the tray
    // menu and the shortcut keys.
    commands->addAction(mute_->MuteAction());
    commands->addAction(mute_->DeafenAction());
    commands->addSeparator();
    add(commands, "mniEventSwitches", "Sounds and notifications…",
        &TfrmMain::mniEventSwitchesClick);

    QMenu* help = menuBar()->addMenu("&Help");
    add(help, "mniAbout", "About", &TfrmMain::mniAboutClick);

    // Who is talking now, read out on demand: announcing each change would never stop.
    QAction* who = new QAction("Who is talking", this);
    who->setObjectName("mniWhoIsTalking");
    who->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    addAction(who);
    connect(who, &QAction::triggered, this, [this] { WhoIsTalking(); });
    // F6 and Ctrl+Tab step forward through the panes, Shift+F6 and the Ctrl+Shift variants step
    // back; both Backtab and Tab are listed because Shift+Tab can arrive as either key.
    for (auto [keys, step] : {std::pair{QKeySequence(Qt::Key_F6), 1},
                              {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                              {QKeySequence(Qt::SHIFT | Qt::Key_F6), -1},
                              {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                              {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1}}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, step] { CyclePane(step); });
    }

    // The room tree's context menu; PrepareRoomPopup sets each entry from the node under the
    // pointer just before it opens.
    puRoom = new QMenu(this);
    puRoom->setObjectName("puRoom");
    add(puRoom, "puiCreateroom", "Create room", &TfrmMain::mniCreateRoomClick);
    add(puRoom, "puiChangetothisroom", "Change to this room", &TfrmMain::puiChangetothisroomClick);
    add(puRoom, "puiDeleteroom", "Delete room", &TfrmMain::puiDeleteroomClick);
    add(puRoom, "puiKickplayer", "Kick player", &TfrmMain::puiKickplayerClick);
    add(puRoom, "puiGetplayerstats", "Get player stats", &TfrmMain::mniGetplayerstatsClick);
    // Named so PopupItems can show and hide it together with the volume entry, which shares its
    // state.
    puRoom->addSeparator()->setObjectName("puiVolumeSeparator");
    add(puRoom, "puiVolume", "Volume…", &TfrmMain::puiVolumeClick);
    add(puRoom, "puiMuteLocally", "Mute locally", &TfrmMain::puiMuteLocallyClick);
    // Checkable so PrepareRoomPopup can tick it from the state's Checked flag.
    Item("puiMuteLocally")->setCheckable(true);

    // The tray's menu; "Show" is the default action.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    QAction* show = PopupMenu1->addAction("&Show");
    show->setObjectName("Show1");
    PopupMenu1->setDefaultAction(show);
    connect(show, &QAction::triggered, this, [this] { RestoreFromTray(); });
    QAction* close = PopupMenu1->addAction("&Close");
    close->setObjectName("Close1");
    connect(close, &QAction::triggered, this, [this] {
        // The window is brought back before close(), which may ask for confirmation while
        // connected.
        RestoreFromTray();
        this->close();
    });

    // Both signals refresh the menus because SelectedNode needs a node that is current and also
    // selected; either can change without the other.
    connect(tvRooms, &QTreeWidget::currentItemChanged, this,
            [this] { Guard([&] { ApplyMenuState(); }); });
    connect(tvRooms, &QTreeWidget::itemSelectionChanged, this,
            [this] { Guard([&] { ApplyMenuState(); }); });
    // A double click or Enter on a room goes there, as "Change to this room" would.
    connect(tvRooms, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* node) {
        Guard([&] {
            TClient* s = controller_.Session();
            const TPlayerKey key = TRoomTree::NodeKey(node);
            // Player nodes, the room with number 0 and a missing node do nothing here.
            if (!s || !node || key.IsPlayer() || key.Room() == 0) return;
            // Uses the popup's own change-room rule, so Enter or a double click moves only where
            // the popup would offer the move.
            const TItemState change = TMenuState::Connected(*s, key).PopupChangeRoom;
            if (change.Visible && change.Enabled) s->ChangeRoom(key.Room());
        });
    });
    connect(tvRooms, &TRoomTree::roomPopupRequested, this,
            [this](QTreeWidgetItem* node, const QPoint& pos) {
                Guard([&] { tvRoomsPopup(node, pos); });
            });
}

// findChild searches all of the window's descendants by object name; the tables below and BindTray
// rely on it.
QAction* TfrmMain::Item(const char* name) const { return findChild<QAction*>(name); }

// Pairs each menu bar action with the TMenuState member that says whether it is visible and
// enabled; ShowMenuState walks the list in this order. The table is built once on first use.
const std::vector<TfrmMain::TMenuItem>& TfrmMain::MenuItems() {
    static const std::vector<TMenuItem> items = {
        {"mniConnectServer", &TMenuState::ConnectServer},
        {"mniConnectLoopBack", &TMenuState::ConnectLoopBack},
        {"minDisconnectServer", &TMenuState::Disconnect},
        {"mniChangeRoom", &TMenuState::ChangeRoom},
        {"mniGetplayerstats", &TMenuState::PlayerStats},
        {"minAdminlogin", &TMenuState::AdminLogin},
        {"mniCreateRoom", &TMenuState::CreateRoom},
        {"mniDeleteRoom", &TMenuState::DeleteRoom},
        {"mniKickPlayer", &TMenuState::KickPlayer},
        {"mniChangePassword", &TMenuState::ChangePassword},
        {"mniChangeAdminPassword", &TMenuState::ChangeAdminPassword},
        {"mniSaveserverstate", &TMenuState::SaveRooms},
    };
    return items;
}

// The same for the room popup; the separator and the volume entry both take PopupVolume so they
// appear and vanish together.
const std::vector<TfrmMain::TMenuItem>& TfrmMain::PopupItems() {
    static const std::vector<TMenuItem> items = {
        {"puiCreateroom", &TMenuState::PopupCreateRoom},
        {"puiChangetothisroom", &TMenuState::PopupChangeRoom},
        {"puiDeleteroom", &TMenuState::PopupDeleteRoom},
        {"puiKickplayer", &TMenuState::PopupKickPlayer},
        {"puiGetplayerstats", &TMenuState::PopupPlayerStats},
        {"puiVolumeSeparator", &TMenuState::PopupVolume},
        {"puiVolume", &TMenuState::PopupVolume},
        {"puiMuteLocally", &TMenuState::PopupMuteLocally},
    };
    return items;
}

// Connects every controller signal the window reacts to. Most handlers read the session again
// through controller_.Session(), which is null without one, and announcements and cues only happen
// while connected.
void TfrmMain::BindController() {
    auto& c = controller_;
    connect(&c, &TSessionController::playerEvent, this,
            [this](TPlayerAction action, PlayerId player, RoomId room, const std::string& name) {
                // Worked out before the tree changes: a player other than the user, arriving in or
                // leaving the user's own room while connected.
                const TClient* s = controller_.Session();
                const bool neighbour = s && controller_.IsConnected() && room == s->OwnRoomId &&
                                       player != s->OwnPlayerId;
                if (action == TPlayerAction::Joined) {
                    // The remembered volume is restored before the node appears, and the node's
                    // mute mark then comes from the session's state for that player.
                    if (TClient* s = controller_.Session()) volumePolicy_.Restore(*s, player);
                    tvRooms->AddPlayerNode(player, room, name);
                    if (TClient* s = controller_.Session())
                        tvRooms->SetPlayerMuted(player, s->PlayerMuted(player));
                    if (neighbour) AnnounceNeighbour(player, true);
                } else {
                    // Still listed by the session: its name is said before it goes.
                    if (neighbour) AnnounceNeighbour(player, false);
                    tvRooms->RemovePlayerNode(player);
                }
            });
    connect(&c, &TSessionController::roomEvent, this,
            [this](TRoomAction action, RoomId room, const std::string& name) {
                // Any room action other than Created removes the room's node.
                if (action == TRoomAction::Created)
                    tvRooms->AddRoomNode(room, name);
                else
                    tvRooms->RemoveRoomNode(room);
            });
    connect(&c, &TSessionController::playerRoomChanged, this,
            [this](PlayerId player, RoomId from, RoomId to) {
                tvRooms->MovePlayerNode(player, from, to);
                // The destination room is expanded so the moved player can be seen.
                if (QTreeWidgetItem* node = tvRooms->RoomNode(to)) node->setExpanded(true);
                const TClient* s = controller_.Session();
                if (!s || !controller_.IsConnected()) return;
                // For the user's own move the new room is announced with a cue; for another player
                // only a move into or out of the user's room is told, for example from the user's
                // room to another counts as leaving.
                if (player == s->OwnPlayerId) {
                    const std::string room = NameText(s->RoomNameById(to)).toStdString();
                    Tell([&](const TAnnouncements& a) { return a.RoomChanged(room); });
                    PlayCue(TAnnounceEvent::RoomChanged, TCue::Moved);
                } else if (to == s->OwnRoomId)
                    AnnounceNeighbour(player, true);
                else if (from == s->OwnRoomId)
                    AnnounceNeighbour(player, false);
            });
    connect(&c, &TSessionController::adminGranted, this, [this] {
        ServerNotice("You have become an admin! Congratulations!", false);
        ApplyMenuState();
    });
    connect(&c, &TSessionController::errorReported, this,
            [this](int code, const std::string& text) {
                // A failed connect reports from inside the attempt, once: the user reads it
                // before the connect dialog comes back. A connected session's errors come with
                // its frames and must not hold them up.
                // The reconnect's attempts fail quietly: the status bar keeps the reason and the
                // next attempt; the last failure shows as the reason's tooltip.
                if (controller_.Reconnecting()) {
                    // Kept as the second panel's tooltip and in reconnectFailure_, which
                    // reconnectStopped adds to the end notice if the server refused to take the
                    // user back.
                    panel1_->setToolTip(NameText(text));
                    reconnectFailure_ = NameText(text);
                } else if (controller_.Connecting())
                    prompts_.Error(ErrorBoxText(code, text));
                else
                    ServerNotice(ErrorBoxText(code, text), true);
            });
    connect(&c, &TSessionController::sessionEnded, this, [this](TEndReason reason) {
        // An empty reason text leaves everything as it was: no panel text, no announcement, no cue
        // and no box.
        endReason_ = QString::fromStdString(EndReasonText(reason));
        if (endReason_.isEmpty()) return;
        panel1_->setText(endReason_);
        // The first panel's spoken description includes the second panel's text, so it is rebuilt
        // after the change.
        DescribeStatus();
        const std::string text = endReason_.toStdString();
        Tell([&](const TAnnouncements& a) {
            return reason == TEndReason::Kicked ? a.Kicked(text) : a.ConnectionLost(text);
        });
        PlayCue(
            reason == TEndReason::Kicked ? TAnnounceEvent::Kicked : TAnnounceEvent::ConnectionLost,
            TCue::Lost);
        // While the reconnect is under way the status bar says so: a box would outlive it.
        if (!controller_.ReconnectActive()) prompts_.SessionEndNotice(endReason_);
    });
    connect(&c, &TSessionController::reconnectWaiting, this, [this](int delayMs) {
        // A new wait starts with no failure recorded; the wait text shows in the first panel and
        // the end reason in its tooltip.
        reconnectFailure_.clear();
        panel0_->setText(QString::fromStdString(ReconnectWaitText(delayMs)));
        panel0_->setToolTip(endReason_);
        // A failed attempt's end cleared it.
        panel1_->setText(endReason_);
        ShowCancel();
    });
    connect(&c, &TSessionController::reconnected, this, [this] {
        // The session's audio starts again with the current settings; Guard shows any exception
        // and the announcement still follows.
        Guard([&] { StartSessionAudio(); });
        ShowCancel();
        if (const TClient* s = controller_.Session()) {
            const std::string server = NameText(s->ServerName).toStdString();
            const std::string room = NameText(s->RoomNameById(s->OwnRoomId)).toStdString();
            Tell([&](const TAnnouncements& a) { return a.Reconnected(server, room); });
            PlayCue(TAnnounceEvent::Reconnected, TCue::Back);
        }
    });
    connect(&c, &TSessionController::reconnectStopped, this, [this] {
        // Shown only when no session came back; a restored session has already set the first
        // panel.
        if (!controller_.HasSession()) panel0_->setText("Disconnected");
        ShowCancel();
        // The server refused to take the user back: the end is told now, with the refusal.
        if (!reconnectFailure_.isEmpty() && !controller_.AttemptCancelled())
            prompts_.SessionEndNotice(endReason_ +
                                      "\n\nConnecting again failed: " + reconnectFailure_);
        reconnectFailure_.clear();
    });
    // Connection state changes go to OnStatus; BindTray adds a second handler for the tray tooltip
    // and room panel.
    connect(&c, &TSessionController::statusChanged, this, &TfrmMain::OnStatus);
    connect(&c, &TSessionController::passwordChanged, this,
            [this] { ServerNotice("Password has been changed", false); });
    connect(&c, &TSessionController::roomsSaved, this,
            [this] { ServerNotice("Server rooms have been saved", false); });
    connect(&c, &TSessionController::playerStats, this,
            [this](const std::string& name, const TPlayerStatsReply& stats, bool isAdmin) {
                prompts_.ShowStats(NameText(name), stats, isAdmin);
            });
    connect(&c, &TSessionController::talkIcons, this,
            [this](const TPlayerSet& talking, RoomId room) {
                tvRooms->UpdateTalkIcons(talking, room);
                // The playout delay panel refreshes with each talk icon update.
                ShowPlayoutDelay();
            });
    connect(&c, &TSessionController::levelMeasured, this,
            [this](int level, int activationLevel, bool sent) {
                // The controller's own verdict on whether the frame was sent goes to the meter
                // together with the level, which under push-to-talk decides the bar's colour.
                lvMicLevel->setKeySending(sent);
                lvMicLevel->setLevel(level, activationLevel);
            });
    connect(&c, &TSessionController::exceptionRaised, this,
            [](const QString& text) { ShowException(text); });
}

// prompts_ shows the notice itself and returns true unless a box of its kind is already open. The
// status-bar fallback joins lines: "Error: 2 \r\nRoom full" shows as one line for ten seconds.
void TfrmMain::ServerNotice(const QString& text, bool error) {
    if (prompts_.ServerNotice(text, error)) return;
    // A box of its kind is open: the status bar shows the newest, on one line.
    QString line = text;
    line.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" "));
    statusBar()->showMessage(line, 10000);
}

// Only std::exception is caught and shown; anything else passes on to the caller.
void TfrmMain::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    }
}

// States other than the four handled here change nothing.
void TfrmMain::OnStatus(int state, const std::string& text) {
    switch (state) {
        case ssConnecting:
        case ssDisconnecting:
            // Connecting and disconnecting texts go in the first panel, and Cancel is shown or
            // hidden to match.
            panel0_->setText(NameText(text));
            ShowCancel();
            break;
        case ssConnected: {
            TClient* s = controller_.Session();
            // The user's own name goes to the second panel; with no session it is empty.
            ShowConnectedState(text, s ? s->PlayerNameById(s->OwnPlayerId) : std::string());
            // The automatic reconnect says so itself once it is back in the user's room.
            if (s && !controller_.ReconnectActive()) {
                const std::string server = NameText(s->ServerName).toStdString();
                const std::string room = NameText(s->RoomNameById(s->OwnRoomId)).toStdString();
                Tell([&](const TAnnouncements& a) { return a.Connected(server, room); });
            }
            break;
        }
        case ssDisconnected:
            ShowDisconnectedState();
            ShowCancel();
            break;
        default:
            break;
    }
}

// Cancel shows while a connect or a reconnect is running; the second panel is hidden in the
// meantime, and the first panel's tooltip, which reconnectWaiting fills, is cleared once Cancel
// goes.
void TfrmMain::ShowCancel() {
    const bool on = controller_.Connecting() || controller_.ReconnectActive();
    cancelButton_->setVisible(on);
    // The bar is narrow: while Cancel shows, the first panel says what is going on and holds
    // the reason in its tooltip.
    ShowSecondPanel();
    if (!on) panel0_->setToolTip(QString());
}

// Volumes are restored for all players before the tree is built, and the tree's popup is enabled
// only with a session.
void TfrmMain::ShowConnectedState(const std::string& status, const std::string& ownName) {
    ShowCancel();
    panel1_->setToolTip(QString());
    panel0_->setText(NameText(status));
    panel1_->setText(NameText(ownName));
    DescribeStatus();
    if (TClient* s = controller_.Session()) {
        volumePolicy_.RestoreAll(*s);
        tvRooms->Build(*s);
        tvRooms->PopupEnabled = true;
    }
    ApplyMenuState();
}

// Clears what a session showed, then stops audio and empties the level meter.
void TfrmMain::ShowDisconnectedState() {
    tvRooms->PopupEnabled = false;
    tvRooms->Clear();
    ShowMenuState(TMenuState::Disconnected());
    panel0_->setText("Disconnected");
    panel1_->clear();
    delayPanel_->hide();
    DescribeStatus();
    controller_.StopAudio();
    if (lvMicLevel) lvMicLevel->clear();
}

// Without a session nothing changes here; ShowDisconnectedState sets the disconnected menus.
void TfrmMain::ApplyMenuState() {
    if (TClient* s = controller_.Session())
        ShowMenuState(TMenuState::Connected(*s, KeyOf(SelectedNode())));
}

// Applies each table entry's Visible and Enabled from the given state to the action of that name.
void TfrmMain::ShowMenuState(const TMenuState& state) {
    for (const TMenuItem& item : MenuItems()) {
        QAction* action = Item(item.Name);
        action->setVisible((state.*item.State).Visible);
        action->setEnabled((state.*item.State).Enabled);
    }
}

// Uses the node the popup was asked for, not the selection, so a right click on an unselected node
// still gets that node's commands.
void TfrmMain::PrepareRoomPopup(QTreeWidgetItem* node) {
    TClient* s = controller_.Session();
    if (!s) return;
    const TMenuState state = TMenuState::Connected(*s, KeyOf(node));
    for (const TMenuItem& item : PopupItems()) {
        QAction* action = Item(item.Name);
        action->setVisible((state.*item.State).Visible);
        action->setEnabled((state.*item.State).Enabled);
        if (action->isCheckable()) action->setChecked((state.*item.State).Checked);
    }
}

void TfrmMain::tvRoomsPopup(QTreeWidgetItem* node, const QPoint& globalPos) {
    TClient* s = controller_.Session();
    // No popup at all when the state says it does not open for this node, or there is no session.
    if (!s || !TMenuState::Connected(*s, KeyOf(node)).PopupOpens) return;
    PrepareRoomPopup(node);
    puRoom->popup(globalPos);
}

QTreeWidgetItem* TfrmMain::SelectedNode() const {
    // After connecting the own entry is current (where the keyboard starts) without being
    // selected: the commands wait for the user's choice.
    QTreeWidgetItem* node = tvRooms->currentItem();
    return node && node->isSelected() ? node : nullptr;
}

// The key of no selection when nothing is selected and current.
TPlayerKey TfrmMain::SelectedKey() const { return TRoomTree::NodeKey(SelectedNode()); }

// The voice part of the controls that StartSessionAudio hands to the controller.
TVoiceSettings TfrmMain::VoiceSettings() const {
    TVoiceSettings voice;
    voice.InputVolume = tbInputLevel->value();
    voice.OutputVolume = TbSpeaker->value();
    voice.Activation = tbActicvation->value();
    voice.Normalize = cbVoiceNormalization->isChecked();
    voice.Boost = cbMicBoost->isChecked();
    voice.PushToTalk = rbKey->isChecked();
    return voice;
}

void TfrmMain::ShowPlayoutDelay() {
    // A negative value means no delay to show, and the panel hides.
    const int ms = controller_.PlayoutDelayMs();
    delayPanel_->setVisible(ms >= 0);
    if (ms >= 0) delayPanel_->setText(QString("%1 ms").arg(ms));
}

void TfrmMain::StartSessionAudio() {
    controller_.StartSessionAudio(VoiceSettings(), cbUseDirectX->isChecked(),
                                  cbLowDelay->isChecked());
}

// Checks in order: missing name or server, the server address, then the name and the password; the
// first problem is shown in an error box and ends the attempt with false.
bool TfrmMain::ConnectTo(const TConnectRequest& request) {
    // The command line and a link reach here without the dialog's checks.
    if (const QString missing = TfrmConnectToServer::MissingEntry(request.Name, request.Server);
        !missing.isEmpty()) {
        prompts_.Error(missing);
        return false;
    }
    const TServerAddressResult address = ParseServerAddress(ToFileText(request.Server));
    if (!address.Ok) {
        prompts_.Error(QString::fromStdString(address.Error));
        return false;
    }
    // Names also come from the command line, a link and the settings file.
    for (const std::string& problem :
         {NameProblem(ToFileText(request.Name)), PasswordProblem(ToFileText(request.Password))}) {
        if (!problem.empty()) {
            prompts_.Error(QString::fromStdString(problem));
            return false;
        }
    }
    // The volume store is switched to this server before connecting, so players restored on
    // joining get this server's remembered volumes.
    volumePolicy_.SetServer(PlayerVolumeServer(ToFileText(request.Server)));
    const bool connected =
        controller_.StartServer(ToFileText(request.Name), address.Address.Host,
                                ToFileText(request.Password), address.Address.Port);
    // The attempt is over: its Cancel goes, whatever its reports left in the bar.
    ShowCancel();
    // Only a server that answered goes to the top of the history.
    if (controller_.AttemptReachedServer()) prompts_.RememberConnect(request);
    // Audio starts only for a session that connected.
    if (!connected) return false;
    StartSessionAudio();
    return true;
}

// Opens the connect dialog empty.
void TfrmMain::mniConnectServerClick() { ConnectWithDialog({}); }

// Takes a connect request from outside the dialog. It is dropped while stopping, with no server,
// while a modal dialog is open or while a session exists; a request without a name goes to the
// dialog, one with a name is confirmed first.
void TfrmMain::FollowHandOver(const TConnectRequest& request) {
    if (stopping_) return;
    RestoreFromTray();
    if (request.Server.isEmpty()) return;
    const QString server = NameText(ToFileText(request.Server));
    const auto notNow = [this, &server](const char* why) {
        statusBar()->showMessage(QStringLiteral("Not connecting to %1: %2").arg(server, why),
                                 15000);
    };
    if (QApplication::activeModalWidget()) return notNow("finish the open dialog first.");
    if (controller_.HasSession()) return notNow("disconnect first.");
    if (request.Name.isEmpty()) return ConnectWithDialog(request);
    if (!prompts_.Confirm(
            QStringLiteral("Connect to %1 as %2?")
                .arg(IsolatedName(server), IsolatedName(NameText(ToFileText(request.Name))))))
        return;
    // HasSession is asked again because a session may have started while the question was open; a
    // failed connect opens the dialog with the same request.
    if (!controller_.HasSession() && !ConnectTo(request)) ConnectWithDialog(request);
}

// Repeats dialog and connect until a connect succeeds, the dialog is dismissed, or the user
// cancelled while connecting.
void TfrmMain::ConnectWithDialog(TConnectRequest request) {
    if (controller_.HasSession()) return;
    while (prompts_.RunConnect(request)) {
        if (ConnectTo(request)) return;
        // Cancelled (or left) while connecting: the user has decided.
        if (controller_.AttemptCancelled()) return;
    }
}

void TfrmMain::mniConnectLoopBackClick() {
    if (controller_.HasSession()) return;
    // Loopback players' volumes are kept under their own name, which TrayToolTip also uses to
    // recognise the test.
    volumePolicy_.SetServer(LoopBackVolumeServer);
    controller_.StartLoopBack();
    StartSessionAudio();
    // A first try with the push key selected stays silent until the key is held: say so.
    if (rbKey->isChecked() && controller_.HasSession())
        statusBar()->showMessage(
            QStringLiteral("Hold %1 to talk (push-to-talk).").arg(lbKey->text()), 15000);
}

void TfrmMain::minDisconnectServerClick() { controller_.Disconnect(); }

void TfrmMain::QuitVelmora1Click() { close(); }

void TfrmMain::puiChangetothisroomClick() {
    if (TClient* s = controller_.Session()) s->ChangeRoom(SelectedKey().Room());
}

void TfrmMain::mniGetplayerstatsClick() {
    if (TClient* s = controller_.Session()) s->RequestPlayerStats(SelectedKey().Player());
}

// An empty password sends nothing; the session is looked up again after the dialog because it may
// have ended meanwhile.
void TfrmMain::minAdminloginClick() {
    if (!controller_.HasSession()) return;
    const QString password = prompts_.RunAdminPassword();
    if (!password.isEmpty() && controller_.Session())
        controller_.Session()->AdminLogin(password.toStdString());
}

void TfrmMain::mniCreateRoomClick() {
    if (!controller_.HasSession()) return;
    const QString name = prompts_.RunNewRoomName();
    // A problem with the name is shown and nothing is sent; an empty name is also not sent.
    if (const std::string problem = NameProblem(ToFileText(name)); !problem.empty()) {
        prompts_.Error(QString::fromStdString(problem));
        return;
    }
    if (!name.isEmpty() && controller_.Session())
        controller_.Session()->CreateRoom(name.toStdString());
}

void TfrmMain::puiDeleteroomClick() {
    if (TClient* s = controller_.Session()) s->DeleteRoom(SelectedKey().Room());
}

void TfrmMain::puiKickplayerClick() {
    TClient* s = controller_.Session();
    if (!s) return;
    // A kick cannot be taken back: asked first, naming the player.
    const PlayerId player = SelectedKey().Player();
    const QString name = IsolatedName(NameText(s->PlayerNameById(player)));
    if (!prompts_.Confirm(QStringLiteral("Kick %1 off the server?").arg(name))) return;
    // The session may have ended while the question was open.
    if (controller_.Session() == s) s->KickPlayer(player);
}

void TfrmMain::mniChangePasswordClick() {
    // An empty optional means the dialog was cancelled; the session is checked again after it
    // closes.
    const auto text = prompts_.RunNewPassword("New Password", true);
    if (text && controller_.Session()) controller_.Session()->ChangePassword(text->toStdString());
}

void TfrmMain::mniChangeAdminPasswordClick() {
    const auto text = prompts_.RunNewPassword("New Admin Password", false);
    if (text && controller_.Session())
        controller_.Session()->ChangeAdminPassword(text->toStdString());
}

void TfrmMain::mniSaveserverstateClick() {
    if (TClient* s = controller_.Session()) s->SaveServerRooms();
}

void TfrmMain::mniAboutClick() { prompts_.RunAbout(); }

void TfrmMain::mniEventSwitchesClick() {
    // After the dialog is accepted the cue volume is applied, since it may have changed.
    if (prompts_.RunEventSwitches({&notifier_->Switches(), &sounds_})) ApplySoundVolume();
}

void TfrmMain::puiVolumeClick() {
    TClient* s = controller_.Session();
    if (!s) return;
    const auto player = SelectedKey().Player();
    // No value means this player's volume cannot be set, and nothing opens.
    const std::optional<TPlayerVolume> v = volumePolicy_.Settable(*s, player);
    if (!v) return;
    const std::string name = s->PlayerNameById(player);
    // While the dialog runs the session may end or the player leave: each preview looks again.
    auto preview = [this, player, name](int percent) {
        volumePolicy_.Preview(controller_.Session(), player, name, percent);
    };
    const int percent = prompts_.RunPlayerVolume(IsolatedName(NameText(name)), v->Percent, preview);
    // A negative result is a cancelled dialog: only the previews were heard and nothing is stored.
    if (percent < 0) return;
    volumePolicy_.SetPercent(controller_.Session(), player, name, percent);
}

void TfrmMain::puiMuteLocallyClick() {
    TClient* s = controller_.Session();
    if (!s) return;
    const auto player = SelectedKey().Player();
    // The tree's mute mark changes only when the policy returns the new state.
    if (const std::optional<bool> muted = volumePolicy_.ToggleMuted(*s, player))
        tvRooms->SetPlayerMuted(player, *muted);
}

void TfrmMain::RefreshDeviceLists() {
    // The lists keep their entries until the sound system answers (ShowDeviceNames).
    controller_.Route().ListDevices();
}

// The new lists are stored, then the boxes are refilled keeping the devices that are chosen now.
void TfrmMain::ShowDeviceNames(const TSoundRoute::TDeviceNames& names) {
    deviceNames_ = names;
    FillDeviceLists({cbInputDevice->currentData().toString().toStdString(),
                     cbOutputDevice->currentData().toString().toStdString()});
}

// Ends everything the destructor would, but earlier and with JoinLeaves last; settingsSaved_ keeps
// the destructor from saving again, and its own EndForClose and mixer removal run again
// afterwards.
void TfrmMain::FinishForExit() {
    controller_.blockSignals(true);
    controller_.EndForClose();
    controller_.Route().Mixer().Remove(*cues_);
    if (!settingsSaved_) SaveSettingsNow();
    controller_.JoinLeaves();
}

// Before the sound system has answered, the lists are built from no names and OfferedDevices
// decides what to show. A chosen device that is not offered gives findData -1, so the first entry,
// index 0, is selected. The route is told the chosen names directly, since the blocked boxes emit
// nothing.
void TfrmMain::FillDeviceLists(const TDeviceChoice& choice) {
    const bool listed = deviceNames_.has_value();
    auto fill = [listed](QComboBox* box, const std::vector<TSoundRoute::TDeviceEntry>& names,
                         const std::string& chosen) {
        const QSignalBlocker block(box);
        box->clear();
        for (const auto& e : TSoundRoute::OfferedDevices(names, chosen, listed))
            box->addItem(QString::fromStdString(e.Label), QString::fromStdString(e.Name));
        box->setCurrentIndex(std::max(0, box->findData(QString::fromStdString(chosen))));
    };
    // An empty set of names, kept static so the reference below stays valid.
    static const TSoundRoute::TDeviceNames none;
    const TSoundRoute::TDeviceNames& names = listed ? *deviceNames_ : none;
    fill(cbInputDevice, names.Inputs, choice.Input);
    fill(cbOutputDevice, names.Outputs, choice.Output);
    controller_.Route().ChooseDevices(choice.Input, choice.Output);
}

void TfrmMain::DeviceChanged() {
    // Applies at once: the running session's devices open anew.
    controller_.ChangeDevices(cbInputDevice->currentData().toString().toStdString(),
                              cbOutputDevice->currentData().toString().toStdString());
}

// With normalisation on the microphone volume slider, its labels and the boost box are hidden, and
// shown again when it is off.
void TfrmMain::cbVoiceNormalizationClick() {
    const bool on = cbVoiceNormalization->isChecked();
    for (QWidget* w : micVolumeControls_) w->setVisible(!on);
    controller_.SetNormalize(on);
}

void TfrmMain::ShowKeyCoverage(const QString& text) {
    lbKeyCoverage->setText(text);
    lbKeyCoverage->setToolTip(text);
    // Visible only under push-to-talk and with some text; the tooltip holds the whole text.
    lbKeyCoverage->setVisible(rbKey->isChecked() && !text.isEmpty());
}

void TfrmMain::ShowTalkKey() {
    lbKey->setText(QString::fromStdString(VirtualKeyName(TalkKey)));
    // The button's accessible description names the current key.
    Button1->setAccessibleDescription("Push-to-talk key: " + lbKey->text());
}

// Reads every setting control into one value set, with the device names taken from the boxes' data
// rather than their labels.
TControlValues TfrmMain::ReadControls() const {
    TControlValues v;
    v.InputLevel = tbInputLevel->value();
    v.MicBoost = cbMicBoost->isChecked();
    v.VoiceNormalization = cbVoiceNormalization->isChecked();
    v.MicMute = cbMicMute->isChecked();
    v.Denoise = cbDenoise->isChecked();
    v.EchoCancel = cbEchoCancel->isChecked();
    v.Activation = tbActicvation->value();
    v.PushKey = rbKey->isChecked();
    v.TalkKey = TalkKey;
    v.Speaker = TbSpeaker->value();
    v.UseDirectX = cbUseDirectX->isChecked();
    v.MuteSpeaker = cbMuteSpeaker->isChecked();
    v.LowDelay = cbLowDelay->isChecked();
    v.Devices = {cbInputDevice->currentData().toString().toStdString(),
                 cbOutputDevice->currentData().toString().toStdString()};
    return v;
}

void TfrmMain::ShowSoundControls(const TControlValues& v) {
    // While this is true the mute, DirectX and other handlers skip cues, announcements and the
    // reconnect box; the flag is set back to false at the end, not to an earlier value.
    loadingSettings_ = true;
    tbInputLevel->setValue(v.InputLevel);
    cbMicMute->setChecked(v.MicMute);
    cbUseDirectX->setChecked(v.UseDirectX);
    TbSpeaker->setValue(v.Speaker);
    cbMuteSpeaker->setChecked(v.MuteSpeaker);
    tbActicvation->setValue(v.Activation);
    (v.PushKey ? rbKey : rbVoice)->setChecked(true);
    TalkKey = v.TalkKey;
    // The controller gets the key directly, since no signal carries it.
    controller_.SetTalkKey(TalkKey);
    cbMicBoost->setChecked(v.MicBoost);
    cbVoiceNormalization->setChecked(v.VoiceNormalization);
    // A box already in the stored state emits nothing: set the visibility anyway.
    cbVoiceNormalizationClick();
    // Set directly because a slider already at the stored position emits nothing.
    lvMicLevel->setActivationLevel(ActivationThreshold(tbActicvation->value(), 16));
    lvMicLevel->setThresholdShown(!rbKey->isChecked());
    lvMicLevel->setMuted(cbMicMute->isChecked());
    loadingSettings_ = false;
    ShowTalkKey();
}

void TfrmMain::ShowListenerControls(const TControlValues& v) {
    // The earlier value is kept and put back, so this can run inside another load.
    const bool loading = loadingSettings_;
    loadingSettings_ = true;
    cbDenoise->setChecked(v.Denoise);
    cbEchoCancel->setChecked(v.EchoCancel);
    cbLowDelay->setChecked(v.LowDelay);
    // Told directly: a box already in the stored state emits nothing, and the controller must
    // still get the value.
    controller_.SetDenoise(v.Denoise);
    controller_.SetEchoCancel(v.EchoCancel);
    FillDeviceLists(v.Devices);
    loadingSettings_ = loading;
}

// The stored sound settings as the controls show them now.
TSoundSettings TfrmMain::CurrentSettings() const { return TSettingsForm(ReadControls()).Sound(); }

// The form starts from the current controls, so anything the given settings leave out keeps its
// present value.
void TfrmMain::ApplySettings(const TSoundSettings& settings) {
    TSettingsForm form(ReadControls());
    form.ApplySound(settings);
    ShowSoundControls(form.Values());
}

TListenerSettings TfrmMain::ListenerSettings() const {
    return TSettingsForm(ReadControls()).Listener();
}

// The same round trip for the listener settings.
void TfrmMain::ApplyListenerSettings(const TListenerSettings& settings) {
    TSettingsForm form(ReadControls());
    form.ApplyListener(settings);
    ShowListenerControls(form.Values());
}

// Loads the listener's settings, player volumes, reconnect switch, announcement and notification
// switches, cue sounds and their volume, shortcut keys and the tray option, each from the same
// file.
void TfrmMain::LoadListenerSettings(const TIniFile& ini) {
    ApplyListenerSettings(TSettingsForm::LoadListener(ini));
    playerVolumes_.Load(ini);
    controller_.SetReconnect(LoadConnectionSettings(ini).Reconnect);
    announcements_.Load(ini);
    notifier_->Switches().Load(ini);
    sounds_.Load(ini);
    ApplySoundVolume();
    SetShortcutKeys(LoadShortcutSettings(ini));
    cbMinimizeToTray->setChecked(LoadMinimizeToTray(ini));
}

void TfrmMain::SaveListenerSettings(TIniFile& ini) const {
    TSettingsForm(ReadControls()).SaveListener(ini);
    playerVolumes_.Save(ini);
    // Written once it differs from the default or was there already.
    if (!controller_.ReconnectEnabled() || ini.SectionExists(ConnectionSection))
        SaveConnectionSettings(ini, {controller_.ReconnectEnabled()});
    announcements_.Save(ini);
    notifier_->Switches().Save(ini);
    sounds_.Save(ini);
    SaveShortcutSettings(ini, ShortcutKeys());
    // The tray option is written when it is off, or when the key was stored before; on by default
    // and never stored, nothing is written.
    if (!cbMinimizeToTray->isChecked() || ini.ReadString(WindowSection, "MinimizeToTray", "") != "")
        SaveMinimizeToTray(ini, cbMinimizeToTray->isChecked());
}

// Runs once; later calls return at once.
void TfrmMain::CloseWithoutQuery() {
    if (stopping_) return;
    stopping_ = true;
    // From here on nothing waits for the user: no box or dialog opens, messages go to standard
    // error.
    SetStopRequested(true);
    // Saved first: whatever happens to the leave, the settings are kept.
    SaveSettingsNow();
    // A connect in progress is abandoned (it ends as soon as its current step returns), a
    // session is left with a short wait for the server.
    controller_.EndForStop();
    // Boxes and dialogs that are open end their event loops now.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    // Makes closeEvent skip the "still connected" question.
    closeWithoutQuery_ = true;
    close();
    // Ends the program's event loop and every nested one that is still running.
    QCoreApplication::quit();
}

// Installed on the whole application, so keys pressed in any of its windows, dialogs too, reach
// the listener. The base class result is returned, so no event is ever held back here.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            KeyHook->WindowKey(key->nativeVirtualKey(), key->nativeScanCode(),
                               event->type() == QEvent::KeyRelease, key->isAutoRepeat());
            break;
        }
        case QEvent::ApplicationDeactivate:
            // When the program loses focus the listener drops its window keys, the mute controls
            // forget held keys, and the talk gate checks the key again.
            KeyHook->WindowFocusLost();
            mute_->FocusLost();
            controller_.TalkKeyChanged();
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Only a connected session asks; declining ignores the close and the window stays.
    if (!closeWithoutQuery_ && controller_.IsConnected() &&
        !prompts_.Confirm("You are still connected. Are you sure you want to quit?")) {
        event->ignore();
        return;
    }
    // The session ends before the window accepts the close.
    controller_.EndForClose();
    event->accept();
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Any activation of this window goes to the notifier.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && notifier_)
        notifier_->WindowActivated();
    if (event->type() != QEvent::WindowStateChange) return;
    // With a tray the minimised window lives there only (unless the user keeps it on the
    // taskbar); without one it minimises as usual.
    if ((windowState() & Qt::WindowMinimized) && TrayBarIcon && TrayBarIcon->isVisible() &&
        cbMinimizeToTray->isChecked())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

// The window is as tall as its contents ask, at least 432 and at most the screen's free height
// less 40. With a hint of 480 and 1040 free it is 480; with 400 free it would be 360, which the
// final max raises to 432.
QSize TfrmMain::DefaultSize() const {
    int height = std::max(WindowHeight, sizeHint().height());
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        height = std::min(height, s->availableGeometry().height() - 40);
    return {WindowWidth, std::max(WindowHeight, height)};
}

TWindowPlacement TfrmMain::Placement() const {
    // While maximised the remembered size is the normal one, so restoring later gives the earlier
    // window back.
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    return {pos().x(), pos().y(), normal.width(), normal.height(), isMaximized()};
}

void TfrmMain::ApplyPlacement(const TWindowPlacement& p) {
    // A stored size of zero or less is ignored and the window keeps its default.
    if (p.Width <= 0 || p.Height <= 0) return;
    QSize size = QSize(p.Width, p.Height).expandedTo(minimumSize());
    const QPoint at(p.Left, p.Top);
    // A place on a screen that is no longer there (another monitor, another resolution) is
    // dropped: the window stays centred on the primary screen.
    const QScreen* on = QGuiApplication::screenAt(at + QPoint(20, 10));
    const QScreen* fit = on ? on : QGuiApplication::primaryScreen();
    if (fit) size = size.boundedTo(fit->availableGeometry().size()).expandedTo(minimumSize());
    resize(size);
    if (on) {
        // The whole window on that screen, also when it is now smaller (another resolution, a
        // larger scale factor).
        const QRect area = on->availableGeometry();
        // Clamped to the screen's free area: with an area running 0 to 1919 and a width of 300, a
        // stored left edge of 1800 becomes 1619.
        move(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())),
             std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    // Maximised last, after the normal size and place are set.
    if (p.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// A single click shows or hides the window; a double click always brings it back.
void TfrmMain::BindTray() {
    connect(TrayBarIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) ToggleFromTray();
                if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
            });
    // The Settings tab's two mute boxes, also at hand in the tray's menu.
    QAction* before = Item("Close1");
    PopupMenu1->insertSeparator(before);
    for (auto [box, name, caption] :
         {std::tuple{cbMicMute, "TrayMicMute", "Mute microphone"},
          std::tuple{cbMuteSpeaker, "TraySpeakerMute", "Mute speaker"}}) {
        auto* action = new QAction(caption, PopupMenu1);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(box->isChecked());
        PopupMenu1->insertAction(before, action);
        // Two-way link between each box and its tray action; both only signal on a real change, so
        // the pair does not loop.
        connect(action, &QAction::toggled, box, &QCheckBox::setChecked);
        connect(box, &QCheckBox::toggled, action, &QAction::setChecked);
    }
    // The same deafen action as in the Commands menu, so both show the same check.
    PopupMenu1->insertAction(before, mute_->DeafenAction());
    PopupMenu1->insertSeparator(before);
    // Connection changes and moves refresh the tray tooltip and the room panel.
    connect(&controller_, &TSessionController::statusChanged, this, [this] { ShowWhere(); });
    connect(&controller_, &TSessionController::playerRoomChanged, this, [this] { ShowWhere(); });
    ShowWhere();
}

void TfrmMain::ShowWhere() {
    ShowTrayToolTip();
    const TClient* s = controller_.Session();
    const bool in = s && controller_.IsConnected();
    // The room name is kept only while connected; otherwise it is empty and FitRoomPanel hides the
    // panel.
    roomName_ = in ? NameText(s->RoomNameById(s->OwnRoomId)) : QString();
    FitRoomPanel();
}

void TfrmMain::FitRoomPanel() {
    ShowSecondPanel();
    // The own name keeps its place; the room takes what the bar has left, cut with "…", and
    // stays away when that is too little to read.
    const QFontMetrics metrics = roomPanel_->fontMetrics();
    // The width left after the first panel, the second panel's wanted width, the delay panel when
    // shown and 40 pixels of margin. At 250 pixels wide with a 150-pixel first panel and a second
    // panel wanting 60, nothing is left and the room panel stays hidden.
    const int left = width() - panel0_->width() - panel1_->sizeHint().width() -
                     (delayPanel_->isVisible() ? delayPanel_->sizeHint().width() : 0) - 40;
    roomPanel_->setText(metrics.elidedText(roomName_, Qt::ElideRight, std::max(0, left)));
    roomPanel_->setToolTip(roomName_.isEmpty() ? QString() : "Your room: " + roomName_);
    // Hidden unless there is room for about four average characters.
    roomPanel_->setVisible(!roomName_.isEmpty() && left >= 4 * metrics.averageCharWidth());
    DescribeStatus();
}

// The first panel's spoken description carries what the other panels show, for example "Player,
// room Lobby, playout delay 40 ms", so a screen reader gets it even when a panel is hidden.
void TfrmMain::DescribeStatus() {
    QStringList rest;
    if (!panel1_->text().isEmpty()) rest << panel1_->text();
    if (!roomName_.isEmpty()) rest << "room " + roomName_;
    if (delayPanel_->isVisible()) rest << "playout delay " + delayPanel_->text();
    panel0_->setAccessibleDescription(rest.join(", "));
}

void TfrmMain::DescribeSliders() {
    // Volumes read as ten times the position (position 7 is "70 %"); the threshold reads as
    // position of maximum, for example "15 of 20".
    const auto percent = [](QSlider* s) { return QStringLiteral("%1 %").arg(s->value() * 10); };
    tbInputLevel->setAccessibleDescription(percent(tbInputLevel));
    TbSpeaker->setAccessibleDescription(percent(TbSpeaker));
    tbActicvation->setAccessibleDescription(
        QStringLiteral("%1 of %2").arg(tbActicvation->value()).arg(tbActicvation->maximum()));
}

// Cycles focus among three stops: the current page's first control, the tab bar and the first
// status panel. The current stop is worked out from the focus widget, so with step -1 from the
// page, (0 - 1 + 3) % 3 = 2 gives the status panel.
void TfrmMain::CyclePane(int step) {
    // The current page's first control: the tree, or the first setting.
    QWidget* page = tvRooms;
    if (pages_->currentWidget() != tvRooms) {
        page = nullptr;
        // Walks the focus chain from the page until it comes back round or reaches the window,
        // taking the first visible, enabled descendant that takes Tab focus.
        for (QWidget* w = settingsPage_->nextInFocusChain(); w && w != settingsPage_;
             w = w->nextInFocusChain()) {
            if (settingsPage_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) &&
                w->isVisible() && w->isEnabled()) {
                page = w;
                break;
            }
            if (w == this) break;
        }
        // A settings page with no such control gives the tab bar instead.
        if (!page) page = pages_->tabBar();
    }
    const std::vector<QWidget*> panes{page, pages_->tabBar(), panel0_};
    QWidget* focus = QApplication::focusWidget();
    int at = 0;
    if (focus == pages_->tabBar())
        at = 1;
    else if (focus && statusBar()->isAncestorOf(focus))
        at = 2;
    const int n = static_cast<int>(panes.size());
    panes[static_cast<std::size_t>((at + step + n) % n)]->setFocus(Qt::ShortcutFocusReason);
}

void TfrmMain::Say(const std::optional<std::string>& text) {
    // No text means nothing to say for this event.
    if (text) announcer_->Announce(QString::fromStdString(*text));
}

void TfrmMain::AnnounceNeighbour(PlayerId player, bool came) {
    // The name is read from the session, which still lists a leaving player at this point.
    const TClient* s = controller_.Session();
    if (!s) return;
    const std::string name = NameText(s->PlayerNameById(player)).toStdString();
    Tell([&](const TAnnouncements& a) { return came ? a.PlayerJoined(name) : a.PlayerLeft(name); });
    if (came)
        PlayCue(TAnnounceEvent::PlayerJoined, TCue::Join);
    else
        PlayCue(TAnnounceEvent::PlayerLeft, TCue::Leave);
}

void TfrmMain::PlayCue(TAnnounceEvent event, TCue cue) {
    // Plays only when the user has the sound for this event switched on.
    if (sounds_.Told(event)) cues_->Play(cue);
}

void TfrmMain::ApplySoundVolume() {
    // The stored volume is a percentage: 75 becomes a gain of 0.75.
    cues_->SetVolume(static_cast<float>(sounds_.Volume()) / 100.0f);
}

void TfrmMain::TalkKeyCue(std::uint32_t code, std::uint32_t flags) {
    // Only the low 16 bits of the code are compared with the talk key.
    if ((code & 0xFFFF) != controller_.TalkKey()) return;
    const bool down = !(flags & tapwick::FlagRelease);
    // Each source reports the same press: only a change is heard.
    if (down == talkDown_) return;
    // The last state is kept whatever the mode, so switching to push-to-talk later starts from the
    // true key state.
    talkDown_ = down;
    // Cues play only under push-to-talk while connected.
    if (!rbKey->isChecked() || !controller_.IsConnected()) return;
    PlayCue(TAnnounceEvent::PushToTalk, down ? TCue::TalkOn : TCue::TalkOff);
}

void TfrmMain::Tell(const std::function<std::optional<std::string>(const TAnnouncements&)>& words) {
    // The same words are worked out twice: once against the spoken announcement switches and once
    // against the notification switches, so each can stay silent on its own.
    Say(words(announcements_));
    notifier_->Tell(words(notifier_->Switches()));
}

void TfrmMain::ShowMuteState() {
    const TMuteState& state = mute_->State();
    // One view of both mute states drives the window icon, the tray icon and the own entry in the
    // tree.
    const TMuteView view = MuteViewOf(state.MicMuted(), state.SpeakerMuted());
    setWindowIcon(MutedIcon(AppIcon(), view));
    if (TrayBarIcon) TrayBarIcon->setIcon(windowIcon());
    tvRooms->SetOwnMuted(view);
    // The bar says what the icons show; deafened, the tooltip says both.
    mutePanel_->setText(state.MicMuted()       ? QStringLiteral("Microphone muted")
                        : state.SpeakerMuted() ? QStringLiteral("Speaker muted")
                                               : QString());
    mutePanel_->setToolTip(
        state.Deafened() ? QStringLiteral("Deafened: speaker and microphone muted") : QString());
    mutePanel_->setVisible(view != TMuteView::None);
    // The second panel and the first panel's width depend on whether the mute text now shows.
    ShowSecondPanel();
    ShowTrayToolTip();
}

void TfrmMain::ShowSecondPanel() {
    if (!mutePanel_ || !cancelButton_) return;  // still being built
    // The narrow bar has room for one more text beside the first panel: Cancel, the mute, or
    // the own name (which the tree shows in bold) or why the session ended. Hidden, it is
    // still read with the first panel (DescribeStatus).
    panel1_->setVisible(cancelButton_->isHidden() && mutePanel_->isHidden());
    // The first panel gives up width to what the bar must show at its right, so that stays
    // whole; a screen reader still reads the first panel's whole text.
    int right = 0;
    // Adds each visible right-hand widget's wanted width plus 6 pixels.
    for (QWidget* w : {static_cast<QWidget*>(mutePanel_), static_cast<QWidget*>(cancelButton_)})
        if (!w->isHidden()) right += w->sizeHint().width() + 6;
    // The first panel gets what is left less 30, between 60 and 150: at 250 wide with a mute text
    // wanting 100, it gets 250 - 106 - 30 = 114.
    const int fit = std::clamp(width() - right - 30, 60, PanelWidth);
    panel0_->setFixedWidth(right ? fit : PanelWidth);
}

// The mute and deafen keys as mute_ holds them, in the form the settings store.
TShortcutSettings TfrmMain::ShortcutKeys() const { return {mute_->MuteKey(), mute_->DeafenKey()}; }

void TfrmMain::SetShortcutKeys(const TShortcutSettings& keys) {
    // The keys take effect in mute_ and are shown back in the key rows; PushKeyChanged, if set, is
    // told as well.
    mute_->SetKeys(keys.Mute, keys.Deafen);
    keyRows_->Show(keys);
    if (PushKeyChanged) PushKeyChanged();
}

void TfrmMain::WhoIsTalking() {
    std::vector<std::string> names;
    const TClient* s = controller_.Session();
    // Only players in the user's own room whose node shows the talking image are named, as the
    // tree shows their text.
    if (QTreeWidgetItem* room = s ? tvRooms->RoomNode(s->OwnRoomId) : nullptr)
        for (int i = 0; i < room->childCount(); ++i)
            if (TRoomTree::NodeImage(room->child(i)) == TNodeImage::PlayerTalking)
                names.push_back(room->child(i)->text(0).toStdString());
    announcer_->Announce(QString::fromStdString(TAnnouncements::Talking(names)));
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Refits the room name to the new width once the room panel exists.
    if (roomPanel_) FitRoomPanel();
}

QString TfrmMain::TrayToolTip() const {
    const TMuteState& mute = mute_->State();
    // Deafened wins over the single mute states, and the microphone over the speaker.
    const QString muted = mute.Deafened()       ? QStringLiteral("; deafened")
                          : mute.MicMuted()     ? QStringLiteral("; microphone muted")
                          : mute.SpeakerMuted() ? QStringLiteral("; speaker muted")
                                                : QString();
    const TClient* s = controller_.Session();
    if (!s || !controller_.IsConnected()) return "Chorvanta: not connected" + muted;
    // The loopback test is recognised by the volume store's server name; a real server shows its
    // name and the stored server text.
    const QString where =
        volumePolicy_.Server() == LoopBackVolumeServer
            ? QStringLiteral("the loop back test")
            : QStringLiteral("%1 (%2)").arg(NameText(s->ServerName),
                                            QString::fromStdString(volumePolicy_.Server()));
    return QStringLiteral("Chorvanta: connected to %1, room %2")
               .arg(where, NameText(s->RoomNameById(s->OwnRoomId))) +
           muted;
}

void TfrmMain::ShowTrayToolTip() {
    if (!TrayBarIcon) return;
    // Some trays draw a tooltip as rich text: a name that looks like markup is escaped there.
    const QString text = TrayToolTip();
    // Escaped inside a <qt> block only when the text might be taken for markup; plain text is set
    // as is.
    TrayBarIcon->setToolTip(
        Qt::mightBeRichText(text) ? QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()) : text);
}

void TfrmMain::ToggleFromTray() {
    // A shown, unminimised window is hidden; a hidden or minimised one is brought back.
    if (isVisible() && !(windowState() & Qt::WindowMinimized))
        hide();
    else
        RestoreFromTray();
}

void TfrmMain::RestoreFromTray() {
    // Clears only the minimised bit, so a maximised window comes back maximised, then shows,
    // raises and activates it.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

}  // namespace orvane::ui
