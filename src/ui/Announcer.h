#pragma once

#include <QString>
#include <QWidget>

namespace orvane::ui {

// What a screen reader speaks for the window's moments (connected, someone joined, ...). The
// toolkit here has no announcement of its own on the desktop's accessibility bus, so this is
// an object of the notification role, with the words as its name, that reports itself shown
// anew for each announcement ("showing" changes to true): that is what screen readers speak
// for a notification, whether or not the window has the focus. It takes no room and draws
// nothing.
class TAnnouncer : public QWidget {
    Q_OBJECT

  public:
    explicit TAnnouncer(QWidget* parent);

    // Says text once (plain text).
    void Announce(const QString& text);
    QString LastText() const { return accessibleName(); }

  signals:
    // After each announcement: the toolkit passes accessibility events on only while a screen
    // reader listens, so this is how others (the tests) see what was said.
    void announced(const QString& text);
};

}  // namespace orvane::ui
