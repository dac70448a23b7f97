#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "ui/Announcements.h"
#include "ui/NotificationQueue.h"

class QTimer;

namespace orvane::ui {

class TDesktopNotifier;

// The window's desktop notifications: an event's words become a notification only while the
// window is in the background, when [Notifications] has the event switched on, and no more
// often than TNotificationQueue allows (what comes meanwhile is shown together at the gap's
// end). Once the window is active again, what still waits is dropped.
class TEventNotifier : public QObject {
    Q_OBJECT

  public:
    // desktop: where the notifications go (none: only the shown signal); owned by the caller.
    TEventNotifier(TDesktopNotifier* desktop, QObject* parent = nullptr,
                   std::int64_t gapMs = TNotificationQueue::DefaultGapMs);

    // [Notifications]: Enabled= and the events' switches.
    TAnnouncements& Switches() { return switches_; }
    const TAnnouncements& Switches() const { return switches_; }
    // True while the user looks at the window; set by the window.
    std::function<bool()> WindowActive;

    // An event's words as Switches() gave them (none: the event is switched off).
    void Tell(const std::optional<std::string>& text);
    // The window became the active one.
    void WindowActivated();

  signals:
    // Each notification as it goes out (its body, plain text).
    void shown(const QString& body);

  private:
    void Send(const std::string& text);
    void Arm();

    TDesktopNotifier* desktop_;
    TAnnouncements switches_{TEventOutput::Notification};
    TNotificationQueue queue_;
    QElapsedTimer clock_;
    QTimer* timer_;
};

}  // namespace orvane::ui
