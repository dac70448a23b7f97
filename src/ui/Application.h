#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace orvane::ui {

// Shows an error that escaped an event handler. By default a message box with the error's
// text; tests and the headless start put their own handler in.
void ShowException(const QString& text);
using TExceptionHandler = std::function<void(const QString& text)>;
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

// The program's application object: an exception that leaves an event handler is shown by
// ShowException and the program carries on.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orvane::ui
