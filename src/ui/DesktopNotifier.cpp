#include "ui/DesktopNotifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

namespace orvane::ui {
namespace {

const QString ServerService = QStringLiteral("org.freedesktop.Notifications");
const QString ServerPath = QStringLiteral("/org/freedesktop/Notifications");
const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInterface = QStringLiteral("org.freedesktop.portal.Notification");
// The desktop entry and icon the notifications belong to.
const QString DesktopEntry = QStringLiteral("orvane");

}  // namespace

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& bus, TRoute route, QObject* parent)
    : QObject(parent), bus_(bus), route_(route) {
    if (route_ == TRoute::Server) AskCapabilities();
}

TDesktopNotifier::TRoute TDesktopNotifier::RouteHere() {
    return QFileInfo::exists(QStringLiteral("/.flatpak-info")) ? TRoute::Portal : TRoute::Server;
}

void TDesktopNotifier::AskCapabilities() {
    if (!bus_.isConnected()) return;
    QDBusMessage ask = QDBusMessage::createMethodCall(ServerService, ServerPath, ServerService,
                                                      QStringLiteral("GetCapabilities"));
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch] {
        watch->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watch;
        if (!reply.isError()) bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void TDesktopNotifier::Show(const QString& summary, const QString& body) {
    if (!bus_.isConnected()) return;
    if (route_ == TRoute::Portal) return ShowThroughPortal(summary, body);
    QDBusMessage notify = QDBusMessage::createMethodCall(ServerService, ServerPath, ServerService,
                                                         QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    // The text a server takes as markup: names from the network must not be read as tags.
    const QString text = bodyMarkup_ ? body.toHtmlEscaped() : body;
    notify << QStringLiteral("Chorvanta") << uint(0) << DesktopEntry << summary << text
           << QStringList() << hints << int(-1);
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, summary, body] {
        watch->deleteLater();
        // No notification server, but maybe the portal (a desktop that offers only that): it
        // takes this one and the next ones.
        if (watch->isError() && watch->error().type() == QDBusError::ServiceUnknown &&
            route_ == TRoute::Server) {
            route_ = TRoute::Portal;
            ShowThroughPortal(summary, body);
        }
    });
}

void TDesktopNotifier::ShowThroughPortal(const QString& summary, const QString& body) {
    QVariantMap notification;
    notification.insert(QStringLiteral("title"), summary);
    // The portal's body is plain text.
    notification.insert(QStringLiteral("body"), body);
    QDBusMessage add = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface,
                                                      QStringLiteral("AddNotification"));
    add << QStringLiteral("orvane-%1").arg(++portalId_) << notification;
    bus_.asyncCall(add);
}

}  // namespace orvane::ui
