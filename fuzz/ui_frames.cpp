// A server's byte stream through a connected session into the main window: the control reader
// cuts frames, the window's controller handles one per notice, and the window's handlers (the
// room tree, the status bar, the boxes of errors and notices, the statistics dialog) act on
// them, on Qt's offscreen platform. Nothing a server sends may crash or hang the window, open a
// box that waits for the user, or stack one box on another.

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "audio/device/FakeSoundBackend.h"
#include "net/TcpClient.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/QtPrompts.h"

using namespace orvane;
using namespace orvane::ui;

namespace {

struct TRig {
    // Devices that take and give nothing.
    TFakeSoundBackend devices;
    TQtPrompts prompts;
    std::unique_ptr<TfrmMain> window;
};

TRig* rig = nullptr;

// Every box or dialog open now; none of them may be one that waits (it would never return).
int OpenDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible()) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    new TApplication(qtArgc, qtArgv);
    rig = new TRig;
    rig->window = std::make_unique<TfrmMain>(rig->devices, rig->prompts);
    rig->prompts.CreateDialogs(rig->window.get(), "/nonexistent/orvane-fuzz/Settings.ini");
    SetExceptionParent(rig->window.get());
    // Every stream ends its session; nothing is to connect again afterwards.
    rig->window->Controller().SetReconnect(false);
    rig->window->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    int sndbuf = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size = std::min<std::size_t>(size, 100000);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fds[1]);

    TSessionController& controller = rig->window->Controller();
    auto owned = std::make_unique<TTcpClient>("me", "127.0.0.1", "", 8765,
                                              [&controller] { controller.PostSessionData(); });
    TTcpClient* session = owned.get();
    controller.AdoptSession(std::move(owned));
    session->DoAddRoom(1, "Lobby");
    session->DoAddPlayer(1, 1, "me");
    session->DoAddPlayer(2, 1, "other");
    session->AttachConnected(0x1234, 1, fds[0]);
    session->ReportStatus(ssConnected, "Connected to fuzz");

    // The reader ends the stream with its end marker, which ends the session.
    QElapsedTimer clock;
    clock.start();
    while (controller.HasSession()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (clock.elapsed() > 20000) {
            fprintf(stderr, "the session did not end within 20 s\n");
            std::abort();
        }
    }
    // At most the error box, the notice box, the exception box, the statistics dialog and the
    // note of why the session ended.
    if (OpenDialogs() > 5) {
        fprintf(stderr, "%d boxes open at once\n", OpenDialogs());
        std::abort();
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closed boxes are gone again: widgets do not pile up from one stream to the next.
    static const qsizetype firstCount = QApplication::allWidgets().size();
    if (QApplication::allWidgets().size() > firstCount + 50) {
        fprintf(stderr, "%d widgets left over\n", int(QApplication::allWidgets().size()));
        std::abort();
    }
    return 0;
}
