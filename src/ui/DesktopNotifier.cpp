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

TDesktopNotifier::TDesktopNotifier(TBus bus, TRoute route, QObject* parent)
    : QObject(parent), busSource_(std::move(bus)), route_(route) {}

TDesktopNotifier::TRoute TDesktopNotifier::RouteHere() {
    return QFileInfo::exists(QStringLiteral("/.flatpak-info")) ? TRoute::Portal : TRoute::Server;
}

void TDesktopNotifier::Show(const QString& summary, const QString& body) {
    if (!bus_) bus_ = busSource_();
    if (!bus_->isConnected()) return;
    if (route_ == TRoute::Portal) return ShowThroughPortal(summary, body);
    if (bodyMarkup_) return ShowThroughServer(summary, body);
    waiting_.emplace_back(summary, body);
    AskCapabilities();
}

void TDesktopNotifier::AskCapabilities() {
    if (asking_) return;
    asking_ = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(ServerService, ServerPath, ServerService,
                                                      QStringLiteral("GetCapabilities"));
    auto* watch = new QDBusPendingCallWatcher(bus_->asyncCall(ask), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch] {
        watch->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QStringList> reply = *watch;
        if (reply.isError() && reply.error().type() == QDBusError::ServiceUnknown) {
            // No notification server, but maybe the portal (a desktop that offers only that):
            // it takes these and the next ones.
            route_ = TRoute::Portal;
        } else {
            // A server that did not say is taken to read markup: escaped text is then safe.
            bodyMarkup_ = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
        }
        Flush();
    });
}

void TDesktopNotifier::Flush() {
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& [summary, body] : waiting)
        route_ == TRoute::Portal ? ShowThroughPortal(summary, body)
                                 : ShowThroughServer(summary, body);
}

void TDesktopNotifier::ShowThroughServer(const QString& summary, const QString& body) {
    QDBusMessage notify = QDBusMessage::createMethodCall(ServerService, ServerPath, ServerService,
                                                         QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    // The text a server takes as markup: names from the network must not be read as tags.
    const QString text = bodyMarkup_.value_or(true) ? body.toHtmlEscaped() : body;
    notify << QStringLiteral("Chorvanta") << uint(0) << DesktopEntry << summary << text
           << QStringList() << hints << int(-1);
    bus_->asyncCall(notify);
}

void TDesktopNotifier::ShowThroughPortal(const QString& summary, const QString& body) {
    QVariantMap notification;
    notification.insert(QStringLiteral("title"), summary);
    // The portal's body is plain text.
    notification.insert(QStringLiteral("body"), body);
    QDBusMessage add = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface,
                                                      QStringLiteral("AddNotification"));
    add << QStringLiteral("orvane-%1").arg(++portalId_) << notification;
    bus_->asyncCall(add);
}

}  // namespace orvane::ui
