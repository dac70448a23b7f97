#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>

namespace orvane::ui::test {

// Runs action inside the modal loop the code under test is about to start.
inline void WhenShown(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// Records and closes every message box that opens while it lives. A modal dialog still open
// after the deadline is closed and reported, so a broken dialog fails the test instead of
// hanging it.
class TModalWatcher {
  public:
    explicit TModalWatcher(int deadlineMs = 10000) : deadlineMs_(deadlineMs) {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    QStringList Texts;

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Texts << box->text();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal);
                   dialog && clock_.elapsed() > deadlineMs_) {
            ADD_FAILURE() << "dialog " << dialog->objectName().toStdString() << " never closed";
            dialog->reject();
        }
    }
    int deadlineMs_;
    QElapsedTimer clock_;
    QTimer timer_;
};

template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* w = parent->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << "no child " << name;
    return w;
}

}  // namespace orvane::ui::test

namespace orvane::ui::test {

// Inside a running dialog: waits until it is active, then presses Tab from widget to widget and
// returns the object names of the widgets (or of the widgets owning the focused part) in turn.
inline QStringList TabWalk(QDialog* dialog, int steps) {
    QStringList names;
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    for (int i = 0; i < steps; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) break;
        QWidget* named = focus;
        while (named->objectName().isEmpty() || named->objectName().startsWith("qt_"))
            named = named->parentWidget();
        names << named->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return names;
}

}  // namespace orvane::ui::test
