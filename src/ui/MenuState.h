#pragma once

#include <optional>

#include "session/Client.h"

namespace orvane::ui {

// One command's state in a menu.
struct TItemState {
    bool Visible = true;
    bool Enabled = true;
    bool Checked = false;
    bool operator==(const TItemState&) const = default;
};

// What the window's menus show: every command of the "Connection" and "Commands" menus and of
// the room popup, for the session as it stands and a node of the room tree. Plain data, made
// without any window; the window copies it onto its actions.
struct TMenuState {
    // "Connection"
    TItemState ConnectServer, ConnectLoopBack, Disconnect;
    // "Commands"
    TItemState ChangeRoom, PlayerStats, AdminLogin, CreateRoom, DeleteRoom, KickPlayer,
        ChangePassword, ChangeAdminPassword, SaveRooms;
    // The room popup for the node under the mouse (which the right click has selected); its
    // items are only ever shown or hidden, "Change to this room" also disabled.
    bool PopupOpens = false;
    TItemState PopupCreateRoom, PopupChangeRoom, PopupDeleteRoom, PopupKickPlayer, PopupPlayerStats,
        PopupVolume, PopupMuteLocally;

    // No session: the connect commands, every other command disabled, no popup.
    static TMenuState Disconnected();
    // A session. node: the tree node the commands are for (the selection, or the node under
    // the mouse for the popup); none for no node or empty space.
    static TMenuState Connected(const TClient& session, std::optional<TPlayerKey> node);
};

// The user's own room: the room of the own player as the session lists it (0 when unlisted).
RoomId OwnRoom(const TClient& session);

}  // namespace orvane::ui
