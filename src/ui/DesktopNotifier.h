#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::ui {

// Shows desktop notifications: through the desktop's notification server
// (org.freedesktop.Notifications), or through the notification portal
// (org.freedesktop.portal.Notification) where the program runs sandboxed or the desktop has no
// notification server. Nothing waits for an answer; a desktop without either shows nothing and
// nothing fails. The bus is reached at the first notification, not at the program's start.
class TDesktopNotifier : public QObject {
    Q_OBJECT

  public:
    enum class TRoute { Server, Portal };
    using TBus = std::function<QDBusConnection()>;

    // bus: gives the session bus (tests give a private one).
    TDesktopNotifier(TBus bus, TRoute route, QObject* parent = nullptr);

    // The portal inside a sandbox (a Flatpak's /.flatpak-info), the server otherwise.
    static TRoute RouteHere();
    TRoute Route() const { return route_; }

    // summary and body are plain text. The server is first asked whether it reads markup in
    // the body; where it does, the body goes escaped.
    void Show(const QString& summary, const QString& body);

  private:
    void AskCapabilities();
    // Sends what waited for the server's answer.
    void Flush();
    void ShowThroughServer(const QString& summary, const QString& body);
    void ShowThroughPortal(const QString& summary, const QString& body);

    TBus busSource_;
    std::optional<QDBusConnection> bus_;
    TRoute route_;
    std::optional<bool> bodyMarkup_;  // none until the server has said
    bool asking_ = false;
    std::vector<std::pair<QString, QString>> waiting_;
    int portalId_ = 0;
};

}  // namespace orvane::ui
