/*
 * Builds the menu and popup states as plain data from the session and the chosen tree node.
 * Disconnected() hides or disables the session commands, while Connected() derives each item from
 * admin rights, the node's kind and the user's own room.
 */
#include "ui/MenuState.h"

namespace orvane::ui {
namespace {

// Enabled leaves an item visible and Shown leaves it enabled; neither checks it.
TItemState Enabled(bool on) { return {true, on, false}; }
TItemState Shown(bool on) { return {on, true, false}; }

}  // namespace

RoomId OwnRoom(const TClient& session) {
    // A negative index means the own player is unlisted, giving room 0.
    const int i = session.FindPlayer(session.OwnPlayerId);
    return i < 0 ? RoomId{0} : session.PlayerRoom(i);
}

// The fields left alone, ConnectServer and ConnectLoopBack, keep the default visible and enabled
// state.
TMenuState TMenuState::Disconnected() {
    TMenuState m;
    m.Disconnect = Shown(false);
    for (TItemState* item :
         {&m.ChangeRoom, &m.PlayerStats, &m.AdminLogin, &m.CreateRoom, &m.DeleteRoom, &m.KickPlayer,
          &m.ChangePassword, &m.ChangeAdminPassword, &m.SaveRooms})
        *item = Enabled(false);
    for (TItemState* item :
         {&m.PopupCreateRoom, &m.PopupChangeRoom, &m.PopupDeleteRoom, &m.PopupKickPlayer,
          &m.PopupPlayerStats, &m.PopupVolume, &m.PopupMuteLocally})
        *item = Shown(false);
    return m;
}

TMenuState TMenuState::Connected(const TClient& session, std::optional<TPlayerKey> node) {
    TMenuState m;
    const bool admin = session.IsAdmin;
    m.ConnectServer = Shown(false);
    m.ConnectLoopBack = Shown(false);
    m.AdminLogin = Enabled(!admin);
    for (TItemState* item :
         {&m.CreateRoom, &m.ChangePassword, &m.ChangeAdminPassword, &m.SaveRooms})
        *item = Enabled(admin);

    // A room or a player: the room it stands for (a player's own room).
    const bool onRoom = node && !node->IsServer();
    const bool onPlayer = onRoom && node->IsPlayer();
    const RoomId room = onRoom ? node->Room() : RoomId{0};
    // Example: own room 3 and node room 5 enable "Change room"; node room 3 disables it.
    const bool otherRoom = onRoom && room != OwnRoom(session);
    const bool deletable = onRoom && admin && session.PlayersInRoom(room).Empty();
    m.ChangeRoom = Enabled(otherRoom);
    m.PlayerStats = Enabled(onPlayer);
    m.DeleteRoom = Enabled(deletable && !onPlayer);
    m.KickPlayer = Enabled(onPlayer && admin);

    // An admin gets the popup even on empty space or the server node, for "Create room".
    m.PopupOpens = onRoom || admin;
    m.PopupCreateRoom = Shown(admin);
    m.PopupChangeRoom = {onRoom, otherRoom, false};
    m.PopupDeleteRoom = Shown(deletable);
    m.PopupKickPlayer = Shown(onPlayer && admin);
    m.PopupPlayerStats = Shown(onPlayer);
    // Another player: the listener's own volume for that player.
    const bool other = onPlayer && node->Player() != session.OwnPlayerId;
    m.PopupVolume = Shown(other);
    // The item stays enabled; PlayerMuted is only consulted for another player, because of the
    // short-circuit.
    m.PopupMuteLocally = {other, true, other && session.PlayerMuted(node->Player())};
    return m;
}

}  // namespace orvane::ui
