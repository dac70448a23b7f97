#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace orvane::ui {

// Shows desktop notifications: through the desktop's notification server
// (org.freedesktop.Notifications), or through the notification portal
// (org.freedesktop.portal.Notification) where the program runs sandboxed or the desktop has no
// notification server. Calls go out without waiting for an answer; a desktop without either
// shows nothing and nothing fails.
class TDesktopNotifier : public QObject {
    Q_OBJECT

  public:
    enum class TRoute { Server, Portal };

    // bus: the session bus (tests pass a private one).
    TDesktopNotifier(const QDBusConnection& bus, TRoute route, QObject* parent = nullptr);

    // The portal inside a sandbox (a Flatpak's /.flatpak-info), the server otherwise.
    static TRoute RouteHere();
    TRoute Route() const { return route_; }

    // summary and body are plain text. A server that takes markup in the body gets it escaped;
    // until it has said whether it does, it is taken to.
    void Show(const QString& summary, const QString& body);

  private:
    void AskCapabilities();
    void ShowThroughPortal(const QString& summary, const QString& body);

    QDBusConnection bus_;
    TRoute route_;
    bool bodyMarkup_ = true;
    int portalId_ = 0;
};

}  // namespace orvane::ui
