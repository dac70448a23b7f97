// orvane: the Chorvanta desktop client.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QEvent>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hook/client/KeyBoardHook.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/DialogUtil.h"
#include "ui/MainWindow.h"
#include "ui/QtPrompts.h"
#include "ui/Settings.h"
#include "ui/SoundDevices.h"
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

}  // namespace

int main(int argc, char* argv[]) {
    // Read before Qt sees them: the X11 platform takes "--name" for itself.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // Help and bad options are answered without a display.
    const TStartParse parsed = ParseStartOptions(args);
    if (!parsed.Options) {
        std::fprintf(stderr, "orvane: %s\n%s", qPrintable(parsed.Error), qPrintable(StartUsage()));
        return 2;
    }
    const TStartOptions options = *parsed.Options;
    if (options.Help) {
        std::fputs(qPrintable(StartUsage()), stdout);
        return 0;
    }
    if (!DisplayReachable()) {
        std::fprintf(stderr, "orvane: no display to show the window on (DISPLAY is not set)\n");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);

    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    QApplication::setApplicationName("Chorvanta Client");

    // The key hook comes first: it is also the lock that keeps a second copy from running.
    std::string fatal;
    orvane::TKeyBoardHook::TOptions hookOptions;
    // Tests run their own client beside the user's: a channel of their own keeps them apart.
    if (const char* channel = std::getenv("ORVANE_KEY_CHANNEL")) hookOptions.ChannelName = channel;
    orvane::TKeyBoardHook keyHook([&fatal](const std::string& text) { fatal = text; }, hookOptions);
    if (!fatal.empty()) {
        std::fprintf(stderr, "orvane: %s\n", fatal.c_str());
        RunMessageBox(QMessageBox::Critical, nullptr, "Chorvanta", QString::fromStdString(fatal));
        return 1;
    }

    TSoundDevices devices;
    devices.OnDeviceError = [](const std::string& text) {
        ShowException(QString::fromStdString(text));
    };
    TQtPrompts prompts;
    TfrmMain window(devices, prompts, &keyHook);
    SetExceptionParent(&window);
    const std::string settingsPath = SettingsPath();
    {
        const TIniFile ini = TIniFile::Load(settingsPath);
        window.ApplySettings(LoadSettings(ini));
        window.LoadListenerSettings(ini);
    }
    window.SaveSettings = [settingsPath, &window](const TSoundSettings& settings) {
        TIniFile ini = TIniFile::Load(settingsPath);
        SaveSettings(ini, settings);
        window.SaveListenerSettings(ini);
        ini.Save(settingsPath);
    };
    prompts.CreateDialogs(&window, settingsPath);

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

    if (options.Connect) {
        QTimer::singleShot(0, &window, [&window, &prompts, options] {
            // A link without a name uses the most recent one.
            TConnectRequest request{
                options.Name.isEmpty() ? prompts.LastName() : options.Name, options.Server, {}};
            try {
                if (!options.PasswordFile.isEmpty())
                    request.Password = ReadPasswordFile(options.PasswordFile);
            } catch (const std::exception& e) {
                prompts.Error(QString::fromLocal8Bit(e.what()));
                return;
            }
            // Without a name the connect dialog asks for the rest.
            if (request.Name.isEmpty() || !window.ConnectTo(request))
                window.ConnectWithDialog(request);
        });
    }
    return QApplication::exec();
}
