#include "ui/Application.h"

#include <QMessageBox>
#include <exception>

namespace orvane::ui {
namespace {

TExceptionHandler& Handler() {
    static TExceptionHandler handler;
    return handler;
}

}  // namespace

void ShowException(const QString& text) {
    if (Handler()) {
        Handler()(text);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
}

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
    TExceptionHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
    return false;
}

}  // namespace orvane::ui
