#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvane::ui {

// Turns SIGINT, SIGTERM and SIGHUP into the stopRequested signal on the GUI thread (a signal
// handler may only write to a pipe; the GUI thread reads it through a socket notifier).
class TStopSignals : public QObject {
    Q_OBJECT

  public:
    explicit TStopSignals(QObject* parent = nullptr);
    ~TStopSignals() override;

    // A descriptor that turns readable at the first of these signals and stays readable: the
    // network session polls it beside its sockets, so a connect that blocks the GUI thread
    // ends at once instead of after its time-outs. -1 when it could not be made.
    static int AbortFd();

  signals:
    void stopRequested(int signal);

  private:
    void Drain();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvane::ui
