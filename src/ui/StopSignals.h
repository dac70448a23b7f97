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

  signals:
    void stopRequested(int signal);

  private:
    void Drain();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvane::ui
