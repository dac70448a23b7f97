#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <map>

class QDBusMessage;
class QDBusServiceWatcher;

namespace orvane {

class TKeyBoardHook;

// The push-to-talk key as a global shortcut of the desktop, through the GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus). It opens a session, binds the
// shortcut "Push to talk" with the talk key as the preferred trigger (the desktop may ask the
// user to confirm it), and feeds the shortcut's Activated and Deactivated into the key table as
// presses and releases of the talk key, whichever program has the focus. The mute and deafen
// keys, where chosen, are bound in the same session beside it and fed the same way.
//
// Whatever ends the binding (the user declines it or removes it in the desktop's settings, the
// desktop closes the session, the portal goes away) releases a key the shortcut held, so
// nobody keeps talking unseen. When the portal comes back the session and the binding are made
// again; choosing another key binds again.
//
// The session belongs to the program that answered CreateSession, by its unique bus name: its
// signals are taken from that name only. When another program takes the portal's name over,
// the session ends as if the portal had restarted and is made again with the new owner.
class TPortalShortcut : public QObject {
    Q_OBJECT

  public:
    enum class TState {
        Absent,    // no portal on the bus, or one without GlobalShortcuts
        Starting,  // opening the session and binding (the desktop may show its dialog)
        Bound,     // the desktop's Activated and Deactivated reach the key table
        Declined,  // the user (or the desktop) refused the binding
        Removed,   // the shortcut was removed in the desktop's settings
        Closed,    // the desktop closed the session
    };

    static constexpr const char* ShortcutId = "push-to-talk";
    static constexpr const char* Description = "Push to talk";
    static constexpr const char* MuteId = "mute";
    static constexpr const char* DeafenId = "deafen";

    // bus: the session bus (tests pass a private one). The table must outlive this object.
    TPortalShortcut(TKeyBoardHook& table, const QDBusConnection& bus, QObject* parent = nullptr);
    ~TPortalShortcut() override;  // closes the session

    // Asks the portal and, when it offers GlobalShortcuts, opens a session and binds the keys
    // (talkKey 0: no push-to-talk shortcut, only the mute and deafen keys).
    void Start(std::uint16_t talkKey);
    // Closes the session and releases a key the shortcut held (the push key is no longer used).
    void Stop();
    // Another talk key: a key the shortcut holds is released, and the shortcut is bound again
    // with the new key as the preferred trigger (the desktop shows its binding dialog).
    void SetTalkKey(std::uint16_t talkKey);
    // The mute and deafen keys (0: none), bound beside the talk key; a change binds again.
    void SetCommandKeys(std::uint16_t mute, std::uint16_t deafen);

    bool Started() const { return wanted_; }
    TState State() const { return state_; }
    // The desktop's description of the bound trigger (e.g. "F12"), empty when unknown.
    const QString& Trigger() const { return trigger_; }

    // Called after every change of State() or Trigger().
    std::function<void()> OnChanged;

  private slots:
    void OnResponse(uint response, const QVariantMap& results, const QDBusMessage& message);
    void OnActivated(const QDBusMessage& message);
    void OnDeactivated(const QDBusMessage& message);
    void OnShortcutsChanged(const QDBusMessage& message);
    void OnSessionClosed(const QDBusMessage& message);

  private:
    enum class TStep { None, CreateSession, Bind };

    void Probe();
    void CreateSession();
    void Bind();
    void CloseSession();
    void PortalGone();
    // destination: the portal's name for a new session, the session's owner within one.
    void Request(TStep step, const QString& destination, const QString& method,
                 const QList<QVariant>& args, QVariantMap options);
    void DropRequest();
    // sender: the unique bus name that answered, empty when the call failed.
    void Finish(TStep step, uint response, const QVariantMap& results, const QString& sender);
    // Bound with our shortcut's trigger when the list holds it, else `without`.
    void TakeShortcuts(const QMap<QString, QString>& shortcuts, TState without);
    // Our shortcut's id of a signal, empty when the signal is not ours.
    QString Ours(const QDBusMessage& message) const;
    // The key a shortcut of ours stands for; 0 for none.
    std::uint16_t KeyOf(const QString& id) const;
    // Binds again with the keys as they are now.
    void Rebind();
    void Release(const QString& id);
    void ReleaseHeld();
    void SetState(TState state, const QString& trigger = {});
    void WatchSignals(bool on);

    TKeyBoardHook& table_;
    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    TState state_ = TState::Absent;
    QString trigger_;
    std::uint16_t talkKey_ = 0;
    std::uint16_t muteKey_ = 0;
    std::uint16_t deafenKey_ = 0;
    std::map<QString, std::uint16_t> held_;  // the codes the shortcuts hold down, by id
    QString session_;                        // the session's object path, empty when none
    QString owner_;        // the unique bus name of the portal that made the session
    QString requestPath_;  // the request whose Response is awaited
    TStep pending_ = TStep::None;
    bool rebind_ = false;  // another key was chosen while a request was under way
    int token_ = 0;
    int epoch_ = 0;
    bool wanted_ = false;  // between Start and Stop  // counts the portal's departures; older
                           // answers are stale
};

}  // namespace orvane
