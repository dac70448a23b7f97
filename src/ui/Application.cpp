#include "ui/Application.h"

#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <exception>

namespace orvane::ui {
namespace {

TExceptionHandler& Handler() {
    static TExceptionHandler handler;
    return handler;
}

bool stopRequested = false;
QPointer<QWidget> exceptionParent;
QPointer<QMessageBox> exceptionBox;
int moreExceptions = 0;

}  // namespace

bool StopRequested() { return stopRequested; }
void SetStopRequested(bool stop) { stopRequested = stop; }

void ReportOnStandardError(const QString& text) {
    std::fprintf(stderr, "orvane: %s\n", qPrintable(text));
    std::fflush(stderr);
}

void SetExceptionParent(QWidget* parent) { exceptionParent = parent; }

void ShowException(const QString& text) {
    if (Handler()) {
        Handler()(text);
        return;
    }
    if (StopRequested()) {
        ReportOnStandardError(text);
        return;
    }
    if (exceptionBox && exceptionBox->isVisible()) {
        // Counted in the open box; the first few also go to standard error, not all of a flood.
        constexpr int WrittenOut = 20;
        ++moreExceptions;
        exceptionBox->setInformativeText(
            QStringLiteral("%1 more error(s) followed; the first %2 are written to standard error.")
                .arg(moreExceptions)
                .arg(WrittenOut));
        if (moreExceptions <= WrittenOut) ReportOnStandardError(text);
        return;
    }
    // The window, not whichever window is active: with another program active that is none.
    QWidget* parent = exceptionParent ? exceptionParent.data() : QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), text,
                                QMessageBox::Ok, parent);
    box->setObjectName("ExceptionBox");
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    exceptionBox = box;
    moreExceptions = 0;
    // Shown without an event loop of its own: whatever caused the error carries on (or
    // unwinds), and a stop request is not held off by the box.
    box->open();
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
