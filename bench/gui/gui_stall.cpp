// The longest stall of the GUI thread while the window connects to a server that accepts and
// never answers (Cancel after a few seconds) and while it disconnects from a server that never
// answers the leave, and while the Settings tab (whose device lists ask the sound system) is
// shown with the sound server stopped (a private PulseAudio daemon, SIGSTOPped). A 2 ms timer on
// the GUI thread stamps each tick; a stall is the longest gap between two ticks minus the period.
// Offscreen by default; any Qt platform works.
//
//     build/bench/gui_stall [SECONDS]     (default 4 s per case)
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/device/PulseServer.h"
#include "net/ScriptedServer.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"

using namespace orvane;
using namespace orvane::ui;

namespace {

constexpr int PeriodMs = 2;

// Ticks on the GUI thread; Longest() is the longest gap seen since Reset.
class TStallMeter {
  public:
    TStallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(PeriodMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0 && now - last_ > longest_) longest_ = now - last_;
            last_ = now;
            ++ticks_;
        });
        clock_.start();
        timer_.start();
    }
    void Reset() {
        last_ = -1;
        longest_ = 0;
        ticks_ = 0;
    }
    double LongestMs() const { return longest_ / 1e6; }
    int Ticks() const { return ticks_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
    int ticks_ = 0;
};

void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    orvane::ui::test::TFakeDevices devices;
    orvane::ui::test::TFakePrompts prompts;
    TfrmMain window(devices, prompts);
    window.show();
    TStallMeter meter;
    Wait(300);

    // 0. The noise floor: the same window doing nothing (a busy machine preempts it too).
    {
        meter.Reset();
        Wait(seconds * 1000);
        std::printf("idle window: longest GUI stall %.1f ms over %d s\n",
                    meter.LongestMs() - PeriodMs, seconds);
    }

    // 1. A server that accepts and never answers; the user cancels after `seconds`.
    {
        orvane::test::TScriptedServer silent;
        meter.Reset();
        QElapsedTimer t;
        t.start();
        QTimer::singleShot(seconds * 1000, &window, [&] { window.Controller().CancelConnect(); });
        window.ConnectTo({"Dana", QString("127.0.0.1:%1").arg(silent.Port()), ""});
        Wait(200);
        std::printf(
            "connect to a silent server, Cancel after %d s: longest GUI stall %.1f ms "
            "(%d ticks in %.1f s)\n",
            seconds, meter.LongestMs() - PeriodMs, meter.Ticks(), t.elapsed() / 1000.0);
    }

    // 2. A server that logs the user in and then answers nothing, not even the leave.
    {
        orvane::test::TScriptedServer hung;
        std::thread login([&] { hung.Login(0x42, 1, {{1, "Lobby"}}, {{1, 1, "Dana"}}); });
        const bool ok = window.ConnectTo({"Dana", QString("127.0.0.1:%1").arg(hung.Port()), ""});
        login.join();
        if (!ok) {
            std::fprintf(stderr, "gui_stall: the scripted login failed\n");
            return 1;
        }
        Wait(300);
        meter.Reset();
        QElapsedTimer t;
        t.start();
        window.minDisconnectServerClick();
        const double callMs = t.nsecsElapsed() / 1e6;
        Wait(seconds * 1000);
        std::printf(
            "disconnect from a hung server: the call took %.1f ms; longest GUI stall "
            "%.1f ms over %.1f s (%d leave(s) still waiting)\n",
            callMs, meter.LongestMs() - PeriodMs, t.elapsed() / 1000.0,
            window.Controller().LeavesRunning());
    }

    // 3. The Settings tab shown while the sound server is stopped, on the machine's own sound
    //    system: first with the server answering, then stopped where it is.
    {
        orvane::test::TPulseServer pulse;
        TfrmMain soundWindow(DefaultSoundBackend(), prompts);
        soundWindow.show();
        auto* tabs = soundWindow.findChild<QTabWidget*>();
        tabs->setCurrentIndex(1);
        Wait(1500);
        tabs->setCurrentIndex(0);
        pulse.Pause();
        Wait(1500);
        meter.Reset();
        Wait(100);
        QElapsedTimer t;
        t.start();
        tabs->setCurrentIndex(1);
        const double callMs = t.nsecsElapsed() / 1e6;
        Wait(seconds * 1000);
        std::printf(
            "Settings tab shown while the sound server is stopped: the call took %.1f ms; "
            "longest GUI stall %.1f ms over %.1f s\n",
            callMs, meter.LongestMs() - PeriodMs, t.elapsed() / 1000.0);
        tabs->setCurrentIndex(0);
        pulse.Resume();
    }
    return 0;
}
