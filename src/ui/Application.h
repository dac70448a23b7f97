#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace orvane::ui {

// Shows an error that escaped an event handler. By default a message box with the error's
// text as plain text, over the window given to SetExceptionParent, that does not wait for the
// user (it runs no event loop of its own): while it is open, later errors are counted in it and
// the first 20 of them written to standard error. Once the program is told to stop, errors go to
// standard error only. Tests and the headless start put their own handler in.
void ShowException(const QString& text);
void SetExceptionParent(QWidget* parent);
using TExceptionHandler = std::function<void(const QString& text)>;
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

// The program has been told to stop (a signal, the end of the desktop session): nobody is there
// to answer, so no dialog or message box is opened any more and messages go to standard error.
bool StopRequested();
void SetStopRequested(bool stop);
// Writes one message to standard error, prefixed with the program's name.
void ReportOnStandardError(const QString& text);

// The program's application object: an exception that leaves an event handler is shown by
// ShowException and the program carries on.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orvane::ui
