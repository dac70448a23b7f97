// orvane: the Chorvanta desktop client.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QEvent>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "hook/client/KeyBoardHook.h"
#include "hook/client/KeySource.h"
#include "hook/portal/PortalShortcut.h"
#include "net/Credentials.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/DialogUtil.h"
#include "ui/InstanceChannel.h"
#include "ui/MainWindow.h"
#include "ui/QtPrompts.h"
#include "ui/RoomTree.h"
#include "ui/Settings.h"
#include "ui/StopSignals.h"

using namespace orvane::ui;

namespace {

// Milliseconds since this process was started by the kernel (10 ms resolution).
double ProcessAgeMs() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 (starttime) is the 20th after the command name.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    const double startTicks = std::strtod(field.c_str(), nullptr);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reports on stderr how long the first paint of the window took after the process started.
class TFirstPaint : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            // The CPU time tells the program's own cost apart from waiting on a busy machine.
            timespec cpu{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            std::fprintf(stderr, "orvane: window shown %.0f ms after start (%.0f ms of CPU)\n",
                         ProcessAgeMs(), cpu.tv_sec * 1000.0 + cpu.tv_nsec / 1e6);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool done_ = false;
};

bool DisplayReachable() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return true;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// The window runs natively on the session's own display system: Wayland in a Wayland session
// (X11 through XWayland when the Wayland platform cannot start), X11 in an X11 session. A
// platform the user names in QT_QPA_PLATFORM is kept.
void ChoosePlatform(orvane::TDisplaySession session) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    const bool wayland =
        session == orvane::TDisplaySession::Wayland && qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    const bool x11 = qEnvironmentVariableIsSet("DISPLAY");
    if (wayland) {
        qputenv("QT_QPA_PLATFORM", x11 ? "wayland;xcb" : "wayland");
    } else if (x11) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

const char* const ChooseKeyPortalNote =
    "After OK the desktop shows its own dialog to confirm the key; the key it binds there "
    "works in all programs.";

// Feeds the push-to-talk key table from the source the session offers and keeps the window's
// line about what the key covers up to date.
class TKeySources {
  public:
    TKeySources(orvane::TDisplaySession session, orvane::TKeyBoardHook& table, TfrmMain& window,
                TQtPrompts& prompts)
        : session_(session), table_(table), window_(window), prompts_(prompts) {
        if (session_ == orvane::TDisplaySession::Wayland) {
            portal_ =
                std::make_unique<orvane::TPortalShortcut>(table_, QDBusConnection::sessionBus());
            portal_->OnChanged = [this] { Show(); };
        }
        window_.PushKeyChanged = [this] { Follow(); };
        Follow();
    }

    ~TKeySources() { window_.PushKeyChanged = nullptr; }
    TKeySources(const TKeySources&) = delete;
    TKeySources& operator=(const TKeySources&) = delete;

  private:
    // The portal binds the talk key only while the push key is selected, the mute and deafen
    // keys once chosen: a user of voice activation without them is never asked to confirm a
    // binding.
    void Follow() {
        if (portal_) {
            const orvane::ui::TSoundSettings settings = window_.CurrentSettings();
            const orvane::ui::TShortcutSettings keys = window_.ShortcutKeys();
            const std::uint16_t talk = settings.PushToTalk ? settings.TalkKey : 0;
            portal_->SetCommandKeys(keys.Mute, keys.Deafen);
            if (talk == 0 && keys.Mute == 0 && keys.Deafen == 0)
                portal_->Stop();
            else if (portal_->Started())
                portal_->SetTalkKey(talk);
            else
                portal_->Start(talk);
        }
        Show();
    }

    void Show() {
        using orvane::TPortalShortcut;
        const bool bound = portal_ && portal_->State() == TPortalShortcut::TState::Bound;
        const orvane::TKeySource source =
            orvane::ChooseKeySource({session_, table_.ListenerActive(), bound});
        window_.ShowKeyCoverage(
            QString::fromLatin1(orvane::CoverageText(orvane::CoverageOf(source, session_))));
        const bool portalUsed =
            portal_ && portal_->Started() && portal_->State() != TPortalShortcut::TState::Absent;
        prompts_.SetChooseKeyNote(portalUsed ? QString::fromLatin1(ChooseKeyPortalNote)
                                             : QString());
    }

    orvane::TDisplaySession session_;
    orvane::TKeyBoardHook& table_;
    TfrmMain& window_;
    TQtPrompts& prompts_;
    std::unique_ptr<orvane::TPortalShortcut> portal_;
};

}  // namespace

int main(int argc, char* argv[]) {
    // Read before Qt sees them: the X11 platform takes "--name" for itself.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // -style, -stylesheet and -platform go to the toolkit, the rest is ours.
    const TToolkitSplit split = SplitToolkitOptions(args);
    // Help and bad options are answered without a display.
    const TStartParse parsed = ParseStartOptions(split.Program);
    if (!parsed.Options) {
        std::fprintf(stderr, "orvane: %s\n%s", qPrintable(parsed.Error), qPrintable(StartUsage()));
        return 2;
    }
    const TStartOptions options = *parsed.Options;
    if (options.Help) {
        std::fputs(qPrintable(StartUsage()), stdout);
        return 0;
    }
    if (options.Version) {
        std::fputs(qPrintable(VersionLine()), stdout);
        return 0;
    }
    for (const QString& ignored : parsed.Ignored)
        std::fprintf(stderr, "orvane: %s\n", qPrintable(ignored));
    if (!split.Toolkit.contains("-platform") && !DisplayReachable()) {
        std::fprintf(stderr, "orvane: no display to show the window on (DISPLAY is not set)\n");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const orvane::TDisplaySession displaySession =
        orvane::DetectDisplaySession([](const char* name) { return std::getenv(name); });
    ChoosePlatform(displaySession);

    // The toolkit keeps the argument vector for its whole life.
    static std::vector<QByteArray> qtArgText{QByteArray(argv[0])};
    for (const QString& a : split.Toolkit) qtArgText.push_back(a.toLocal8Bit());
    static std::vector<char*> qtArgv;
    for (QByteArray& a : qtArgText) qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgText.size());
    TApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName("Chorvanta Client");
    // Names the desktop entry, by which a Wayland desktop shows the window's icon and the
    // portal knows the program.
    QGuiApplication::setDesktopFileName("orvane");

    // The key hook comes first: it is also the lock that keeps a second copy from running.
    std::string fatal;
    orvane::TKeyBoardHook::TOptions hookOptions;
    // Tests run their own client beside the user's: a channel of their own (a name in the
    // user's private folder, or a socket path) keeps them apart.
    if (const char* channel = std::getenv("ORVANE_KEY_CHANNEL")) hookOptions.ChannelName = channel;
    orvane::TKeyBoardHook keyHook([&fatal](const std::string& text) { fatal = text; }, hookOptions);
    if (!fatal.empty()) {
        // A copy runs already: it raises its window and offers the link or server given here.
        // A copy started at the same moment opens its door just after it takes the lock: the
        // hand-over waits a little for it before this start gives up.
        if (keyHook.Error() == orvane::TKeyBoardHook::ErrorRunning &&
            TInstanceChannel::Send(TInstanceChannel::PathBeside(keyHook.ChannelPath()),
                                   {options.Server.toStdString(), options.Name.toStdString()},
                                   std::chrono::seconds(2))) {
            std::fprintf(stderr, "orvane: %s: handed over to its window\n", fatal.c_str());
            return 0;
        }
        if (keyHook.ErrorDetail().empty())
            std::fprintf(stderr, "orvane: %s\n", fatal.c_str());
        else
            std::fprintf(stderr, "orvane: %s (%s)\n", fatal.c_str(), keyHook.ErrorDetail().c_str());
        RunMessageBox(QMessageBox::Critical, nullptr, "Chorvanta", QString::fromStdString(fatal));
        return 1;
    }

    // A second start hands its link or server over through this door; the lock is ours. It
    // opens with the lock, before the window is built: what comes in meanwhile waits in the
    // socket and is followed once the window shows.
    TInstanceChannel instanceChannel(TInstanceChannel::PathBeside(keyHook.ChannelPath()));

    TQtPrompts prompts;
    TfrmMain window(orvane::DefaultSoundBackend(), prompts, &keyHook);
    // The text names a device as the sound system does: shown as a player's name is.
    window.Controller().Route().OnDeviceError = [](const std::string& text) {
        ShowException(NameText(text));
    };
    SetExceptionParent(&window);
    const TSettingsFile settingsFile = OpenSettingsFile();
    // Empty when the file was refused: nothing is then saved over it.
    const std::string settingsPath = settingsFile.Path;
    window.ApplySettings(LoadSettings(settingsFile.Settings));
    window.LoadListenerSettings(settingsFile.Settings);
    window.ApplyPlacement(LoadWindowPlacement(settingsFile.Settings));
    window.SaveSettings = [settingsPath, &window](const TSoundSettings& settings) {
        if (settingsPath.empty()) return;
        TIniFile ini = TIniFile::Load(settingsPath);
        SaveSettings(ini, settings);
        window.SaveListenerSettings(ini);
        SaveWindowPlacement(ini, window.Placement());
        ini.Save(settingsPath);
    };
    prompts.CreateDialogs(&window, settingsPath);
    TKeySources keySources(displaySession, keyHook, window, prompts);

    if (instanceChannel.Handle() >= 0) {
        auto* notifier =
            new QSocketNotifier(instanceChannel.Handle(), QSocketNotifier::Read, &window);
        QObject::connect(
            notifier, &QSocketNotifier::activated, &window, [&window, &prompts, &instanceChannel] {
                for (const THandOver& h : instanceChannel.Take()) {
                    // A link without a name uses the most recent one.
                    TConnectRequest request{
                        h.Name.empty() ? prompts.LastName() : QString::fromStdString(h.Name),
                        QString::fromStdString(h.Server),
                        {}};
                    if (h.Server.empty()) request.Name.clear();
                    // Outside the notifier's call: the offer may open a dialog.
                    QTimer::singleShot(0, &window,
                                       [&window, request] { window.FollowHandOver(request); });
                }
            });
    }

    TFirstPaint firstPaint;
    if (qEnvironmentVariableIsSet("ORVANE_STARTUP_TRACE")) window.installEventFilter(&firstPaint);

    // Nobody is there to answer a close query when the program is told to stop or the desktop
    // session ends: leave the session, save and go.
    TStopSignals stopSignals;
    // A signal also cuts a connect that blocks the GUI thread short.
    window.Controller().SetAbortFd(TStopSignals::AbortFd());
    QObject::connect(&stopSignals, &TStopSignals::stopRequested, &window,
                     [&window] { window.CloseWithoutQuery(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.CloseWithoutQuery(); });

    window.show();
    if (!settingsFile.Notice.empty()) {
        std::fprintf(stderr, "orvane: %s\n", settingsFile.Notice.c_str());
        window.statusBar()->showMessage(QString::fromStdString(settingsFile.Notice), 30000);
    }

    // ORVANE_GRAB_SETTINGS=FILE.png: a picture of the Settings tab once the window has settled,
    // drawn by the toolkit itself, so it works on every platform (Wayland too) for the
    // documentation.
    if (const char* grab = std::getenv("ORVANE_GRAB_SETTINGS")) {
        QTimer::singleShot(3000, &window, [&window, path = QString::fromLocal8Bit(grab)] {
            if (auto* tabs = window.findChild<QTabWidget*>()) tabs->setCurrentIndex(1);
            QTimer::singleShot(1000, &window, [&window, path] {
                if (!window.grab().save(path))
                    std::fprintf(stderr, "orvane: cannot save %s\n", qPrintable(path));
            });
        });
    }

    if (options.Connect) {
        QTimer::singleShot(0, &window, [&window, &prompts, options] {
            // A link without a name uses the most recent one.
            TConnectRequest request{
                options.Name.isEmpty() ? prompts.LastName() : options.Name, options.Server, {}};
            try {
                if (!options.PasswordFile.isEmpty()) {
                    const orvane::TPasswordFile read =
                        orvane::ReadPasswordFile(options.PasswordFile.toLocal8Bit().toStdString());
                    if (!read.Warning.empty())
                        std::fprintf(stderr, "orvane: %s\n", read.Warning.c_str());
                    request.Password = QString::fromStdString(read.Password);
                }
            } catch (const std::exception& e) {
                prompts.Error(QString::fromLocal8Bit(e.what()));
                return;
            }
            // Without a name the connect dialog asks for the rest.
            if (request.Name.isEmpty() || !window.ConnectTo(request))
                window.ConnectWithDialog(request);
        });
    }
    const int code = QApplication::exec();
    // A call into the sound system that never returns (a sound server stopped where it is) must
    // not keep the program alive: with the session left and the settings saved, it ends without
    // waiting for that call.
    if (!window.Controller().Route().Settle(std::chrono::milliseconds(500))) {
        window.FinishForExit();
        prompts.SaveHistories();
        std::fflush(nullptr);
        _exit(code);
    }
    return code;
}
