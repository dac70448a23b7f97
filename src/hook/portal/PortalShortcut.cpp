#include "hook/portal/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMap>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>

#include "hook/client/KeyBoardHook.h"
#include "hook/client/KeyNames.h"

namespace orvane::portal {

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct TShortcutSpec {
    QString Id;
    QVariantMap Properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const TShortcutSpec& spec) {
    argument.beginStructure();
    argument << spec.Id << spec.Properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TShortcutSpec& spec) {
    argument.beginStructure();
    argument >> spec.Id >> spec.Properties;
    argument.endStructure();
    return argument;
}

}  // namespace orvane::portal

Q_DECLARE_METATYPE(orvane::portal::TShortcutSpec)

namespace orvane {

namespace {

using portal::TShortcutSpec;

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const char* const ResponseSlot = SLOT(OnResponse(uint, QVariantMap, QDBusMessage));
const char* const ClosedSlot = SLOT(OnSessionClosed(QDBusMessage));

// The shortcuts of a reply or a signal, a(sa{sv}), as id -> trigger description; nothing when
// the value has another form.
std::optional<QMap<QString, QString>> ReadShortcuts(const QVariant& value) {
    if (value.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(sa{sv})")) return std::nullopt;
    QMap<QString, QString> triggers;
    argument.beginArray();
    while (!argument.atEnd()) {
        TShortcutSpec spec;
        argument >> spec;
        const QVariant trigger = spec.Properties.value(QStringLiteral("trigger_description"));
        triggers.insert(spec.Id,
                        trigger.userType() == QMetaType::QString ? trigger.toString() : QString());
    }
    argument.endArray();
    return triggers;
}

// An object path given as a string or as a path.
QString PathText(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

TPortalShortcut::TPortalShortcut(TKeyBoardHook& table, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), table_(table), bus_(bus) {
    qDBusRegisterMetaType<TShortcutSpec>();
    qDBusRegisterMetaType<QList<TShortcutSpec>>();
}

TPortalShortcut::~TPortalShortcut() {
    ReleaseHeld();
    CloseSession();
}

void TPortalShortcut::Start(std::uint16_t talkKey) {
    talkKey_ = talkKey;
    wanted_ = true;
    if (!bus_.isConnected()) return SetState(TState::Absent);
    if (!watcher_) {
        watcher_ =
            new QDBusServiceWatcher(Service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { PortalGone(); });
        // Another program took the name over (it replaced the portal, or waited for it to let
        // go): whatever the session was bound to is gone, so the session ends as if the portal
        // had restarted, and the shortcut is bound again with the new owner.
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                    if (oldOwner.isEmpty() || newOwner.isEmpty()) return;
                    CloseSession();
                    PortalGone();
                    if (wanted_) Probe();
                });
        // A portal that comes (back) after it was missing or went away.
        connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            if (wanted_ && state_ == TState::Absent) Probe();
        });
        WatchSignals(true);
    }
    Probe();
}

void TPortalShortcut::WatchSignals(bool on) {
    const auto link = [&](const char* name, const char* slot) {
        if (on)
            bus_.connect(Service, DesktopPath, ShortcutsInterface, QLatin1String(name), this, slot);
        else
            bus_.disconnect(Service, DesktopPath, ShortcutsInterface, QLatin1String(name), this,
                            slot);
    };
    link("Activated", SLOT(OnActivated(QDBusMessage)));
    link("Deactivated", SLOT(OnDeactivated(QDBusMessage)));
    link("ShortcutsChanged", SLOT(OnShortcutsChanged(QDBusMessage)));
}

void TPortalShortcut::Probe() {
    SetState(TState::Starting);
    QDBusMessage get = QDBusMessage::createMethodCall(
        Service, DesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << ShortcutsInterface << QStringLiteral("version");
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    const int epoch = epoch_;
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, epoch] {
        call->deleteLater();
        // The portal went away meanwhile: this answer is stale.
        if (epoch != epoch_ || state_ != TState::Starting) return;
        if (call->isError()) return SetState(TState::Absent);
        CreateSession();
    });
}

void TPortalShortcut::CreateSession() {
    SetState(TState::Starting);
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"),
                   QStringLiteral("orvane_%1_%2").arg(epoch_).arg(++token_));
    Request(TStep::CreateSession, Service, QStringLiteral("CreateSession"), {}, options);
}

void TPortalShortcut::Bind() {
    if (session_.isEmpty()) return;
    QList<TShortcutSpec> specs;
    for (auto [id, description, key] : {std::tuple{ShortcutId, Description, talkKey_},
                                        std::tuple{MuteId, "Mute microphone", muteKey_},
                                        std::tuple{DeafenId, "Deafen", deafenKey_}}) {
        if (key == 0) continue;
        TShortcutSpec spec{QString::fromLatin1(id), {}};
        spec.Properties.insert(QStringLiteral("description"), QString::fromLatin1(description));
        const std::string trigger = ShortcutTriggerName(key);
        if (!trigger.empty())
            spec.Properties.insert(QStringLiteral("preferred_trigger"),
                                   QString::fromStdString(trigger));
        specs.append(spec);
    }
    Request(TStep::Bind, owner_, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(specs), QString()},
            {});
}

std::uint16_t TPortalShortcut::KeyOf(const QString& id) const {
    if (id == QLatin1String(ShortcutId)) return talkKey_;
    if (id == QLatin1String(MuteId)) return muteKey_;
    if (id == QLatin1String(DeafenId)) return deafenKey_;
    return 0;
}

void TPortalShortcut::Request(TStep step, const QString& destination, const QString& method,
                              const QList<QVariant>& args, QVariantMap options) {
    DropRequest();
    // The portal answers on a request object whose path the caller can tell in advance, so the
    // answer is watched before the call is made and cannot be missed.
    const QString token = QStringLiteral("orvane_%1_%2").arg(epoch_).arg(++token_);
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    requestPath_ =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus_.connect(Service, requestPath_, RequestInterface, QStringLiteral("Response"), this,
                 ResponseSlot);
    pending_ = step;

    QDBusMessage call =
        QDBusMessage::createMethodCall(destination, DesktopPath, ShortcutsInterface, method);
    QList<QVariant> all = args;
    all.append(options);
    call.setArguments(all);
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const QString expected = requestPath_;
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, expected, step] {
        watch->deleteLater();
        if (requestPath_ != expected) return;  // another request or a lost portal since
        QDBusPendingReply<QDBusObjectPath> reply = *watch;
        if (reply.isError()) {
            DropRequest();
            return Finish(step, 2, {}, {});
        }
        // A portal that names the request differently: watch the path it gave.
        const QString given = reply.value().path();
        if (given != requestPath_) {
            bus_.disconnect(Service, requestPath_, RequestInterface, QStringLiteral("Response"),
                            this, ResponseSlot);
            requestPath_ = given;
            bus_.connect(Service, requestPath_, RequestInterface, QStringLiteral("Response"), this,
                         ResponseSlot);
        }
    });
}

void TPortalShortcut::DropRequest() {
    if (!requestPath_.isEmpty())
        bus_.disconnect(Service, requestPath_, RequestInterface, QStringLiteral("Response"), this,
                        ResponseSlot);
    requestPath_.clear();
    pending_ = TStep::None;
}

void TPortalShortcut::OnResponse(uint response, const QVariantMap& results,
                                 const QDBusMessage& message) {
    if (message.path() != requestPath_ || pending_ == TStep::None) return;
    // Within a session only the portal that made it answers.
    if (pending_ != TStep::CreateSession && message.service() != owner_) return;
    const TStep step = pending_;
    DropRequest();
    Finish(step, response, results, message.service());
}

void TPortalShortcut::Finish(TStep step, uint response, const QVariantMap& results,
                             const QString& sender) {
    if (step == TStep::CreateSession) {
        const QString session = PathText(results.value(QStringLiteral("session_handle")));
        if (response != 0 || session.isEmpty() || sender.isEmpty())
            return SetState(TState::Declined);
        session_ = session;
        // The session is this program's (by its unique name) only: signals from whoever owns
        // the portal's name later are not the session's.
        owner_ = sender;
        bus_.connect(Service, session_, SessionInterface, QStringLiteral("Closed"), this,
                     ClosedSlot);
        rebind_ = false;
        return Bind();
    }
    if (rebind_) {
        // Another key was chosen while the desktop was asking: bind that one.
        rebind_ = false;
        return Bind();
    }
    if (response != 0) {
        ReleaseHeld();
        return SetState(TState::Declined);
    }
    const auto shortcuts = ReadShortcuts(results.value(QStringLiteral("shortcuts")));
    // A desktop that does not list what it bound has bound what was asked.
    if (!shortcuts) return SetState(TState::Bound);
    TakeShortcuts(*shortcuts, TState::Declined);
}

void TPortalShortcut::TakeShortcuts(const QMap<QString, QString>& shortcuts, TState without) {
    // A shortcut the desktop no longer lists holds nothing down.
    for (auto it = held_.begin(); it != held_.end();) {
        const auto next = std::next(it);
        if (!shortcuts.contains(it->first)) Release(it->first);
        it = next;
    }
    bool any = false;
    for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) any |= KeyOf(it.key()) != 0;
    if (!any) return SetState(without);
    SetState(TState::Bound, shortcuts.value(QString::fromLatin1(ShortcutId)));
}

QString TPortalShortcut::Ours(const QDBusMessage& message) const {
    // (session_handle o, shortcut_id s, timestamp t, options a{sv}); the rest is not read.
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || session_.isEmpty() || message.service() != owner_ ||
        PathText(args[0]) != session_ || args[1].userType() != QMetaType::QString)
        return {};
    const QString id = args[1].toString();
    return KeyOf(id) != 0 ? id : QString();
}

void TPortalShortcut::OnActivated(const QDBusMessage& message) {
    const QString id = Ours(message);
    if (id.isEmpty() || state_ != TState::Bound || held_.count(id)) return;
    const std::uint16_t key = KeyOf(id);
    held_[id] = key;
    table_.GlobalKey(key, false);
}

void TPortalShortcut::OnDeactivated(const QDBusMessage& message) {
    if (const QString id = Ours(message); !id.isEmpty()) Release(id);
}

void TPortalShortcut::Release(const QString& id) {
    const auto it = held_.find(id);
    if (it == held_.end()) return;
    const std::uint16_t key = it->second;
    held_.erase(it);
    table_.GlobalKey(key, true);
}

void TPortalShortcut::OnShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || session_.isEmpty() || message.service() != owner_ ||
        PathText(args[0]) != session_)
        return;
    // A binding the user makes later in the desktop's settings counts too, after a declined
    // dialog or a removal; while the binding dialog is open its answer decides.
    if (state_ == TState::Starting) return;
    const auto shortcuts = ReadShortcuts(args[1]);
    if (!shortcuts) return;
    TakeShortcuts(*shortcuts, TState::Removed);
}

void TPortalShortcut::OnSessionClosed(const QDBusMessage& message) {
    if (session_.isEmpty() || message.path() != session_ || message.service() != owner_) return;
    bus_.disconnect(Service, session_, SessionInterface, QStringLiteral("Closed"), this,
                    ClosedSlot);
    session_.clear();
    owner_.clear();
    DropRequest();
    ReleaseHeld();
    SetState(TState::Closed);
}

void TPortalShortcut::CloseSession() {
    if (session_.isEmpty()) return;
    bus_.disconnect(Service, session_, SessionInterface, QStringLiteral("Closed"), this,
                    ClosedSlot);
    // To the program that made the session, even when another one owns the portal's name now.
    QDBusMessage close =
        QDBusMessage::createMethodCall(owner_, session_, SessionInterface, QStringLiteral("Close"));
    close.setAutoStartService(false);
    bus_.send(close);
    session_.clear();
    owner_.clear();
}

void TPortalShortcut::Stop() {
    wanted_ = false;
    ++epoch_;
    DropRequest();
    rebind_ = false;
    ReleaseHeld();
    CloseSession();
    SetState(TState::Absent);
}

void TPortalShortcut::PortalGone() {
    // Sessions and requests died with the portal; answers still under way are stale.
    ++epoch_;
    DropRequest();
    if (!session_.isEmpty())
        bus_.disconnect(Service, session_, SessionInterface, QStringLiteral("Closed"), this,
                        ClosedSlot);
    session_.clear();
    owner_.clear();
    rebind_ = false;
    ReleaseHeld();
    SetState(TState::Absent);
}

void TPortalShortcut::ReleaseHeld() {
    while (!held_.empty()) Release(held_.begin()->first);
}

void TPortalShortcut::SetState(TState state, const QString& trigger) {
    if (state == state_ && trigger == trigger_) return;
    state_ = state;
    trigger_ = trigger;
    if (OnChanged) OnChanged();
}

void TPortalShortcut::SetTalkKey(std::uint16_t talkKey) {
    if (talkKey == talkKey_) return;
    ReleaseHeld();
    talkKey_ = talkKey;
    Rebind();
}

void TPortalShortcut::SetCommandKeys(std::uint16_t mute, std::uint16_t deafen) {
    if (mute == muteKey_ && deafen == deafenKey_) return;
    ReleaseHeld();
    muteKey_ = mute;
    deafenKey_ = deafen;
    Rebind();
}

void TPortalShortcut::Rebind() {
    if (!wanted_) return;
    switch (state_) {
        case TState::Absent:
            return;
        case TState::Starting:
            // The session still being made binds the new key; a binding under way is redone.
            if (pending_ == TStep::Bind) rebind_ = true;
            return;
        case TState::Bound:
        case TState::Declined:
        case TState::Removed:
            if (!session_.isEmpty()) return Bind();
            return CreateSession();
        case TState::Closed:
            return CreateSession();
    }
}

}  // namespace orvane
