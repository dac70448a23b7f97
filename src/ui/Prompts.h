#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "session/PlayerStatsReply.h"
#include "ui/Announcements.h"

namespace orvane::ui {

// What the connect dialog returns.
struct TConnectRequest {
    QString Name;
    QString Server;  // host, host:port or [v6addr]:port
    QString Password;
};

// Every question and message the main window puts to the user: the message boxes and the modal
// dialogs. The window talks to the user only through this, so it runs in tests without anyone
// there to answer.
class TPrompts {
  public:
    virtual ~TPrompts() = default;
    virtual void Information(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    // The warning with Yes and No; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
    // A message the server's frames cause (an error reply, admin rights granted, ...). More
    // frames follow at once, so it must not wait for the user: a box stays open while the
    // session carries on, and at most one of each kind is open. False when the message was
    // not shown because such a box is open already (it counts the messages it missed); the
    // caller shows the text elsewhere. By default the blocking Error or Information.
    virtual bool ServerNotice(const QString& text, bool error);
    // Why the session ended by itself, told once: the window stays usable meanwhile (no box
    // holds it, modal or not); a later end replaces the text of one still shown. By default
    // the blocking Information.
    virtual void SessionEndNotice(const QString& text) { Information(text); }

    // The connect dialog, with the request's name and server filled in (where empty, the most
    // recent ones). False when cancelled.
    virtual bool RunConnect(TConnectRequest& request) = 0;
    // A connect reached its server (connected, or the server answered): its name and server go
    // to the top of the histories and are offered first from now on.
    virtual void RememberConnect(const TConnectRequest& request) {}
    // Empty when cancelled.
    virtual QString RunAdminPassword() = 0;
    virtual QString RunNewRoomName() = 0;
    // No value when cancelled.
    virtual std::optional<QString> RunNewPassword(const QString& caption, bool allowEmpty) = 0;
    // Changes key only when the user confirms.
    virtual void RunChooseKey(std::uint16_t& key) = 0;
    // A line the key chooser shows under the key from now on (empty: none).
    virtual void SetChooseKeyNote(const QString& note) {}
    virtual void RunAbout() = 0;
    // "Sounds and notifications": the events' switches, one column per way of telling; they
    // change only when the user confirms (true).
    virtual bool RunEventSwitches(const std::vector<TAnnouncements*>& columns) = 0;
    virtual void ShowStats(const QString& playerName, const TPlayerStatsReply& stats,
                           bool isAdmin) = 0;
    // "Volume…" for one player: the chosen percent (0..200), or -1 when cancelled. preview
    // hears each value while the slider moves, and the old one again on cancel.
    virtual int RunPlayerVolume(const QString& playerName, int percent,
                                const std::function<void(int percent)>& preview);
};

}  // namespace orvane::ui
