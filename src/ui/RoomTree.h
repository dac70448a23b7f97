#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <array>
#include <cstdint>
#include <string>

#include "session/Client.h"
#include "ui/MuteIcons.h"

namespace orvane::ui {

// Decodes session bytes (names come off the wire as single bytes) for display: UTF-8 when they
// are valid UTF-8, Latin-1 otherwise, so no name is ever lost or unreadable. Characters that
// reorder text or break the line (util::ReordersText), which only UTF-8 can carry, are shown
// as their codes ("[U+202E]"), so a name cannot turn itself or its neighbours around.
QString NameText(const std::string& bytes);
// A name (as NameText gives it) for use inside a sentence: wrapped in FIRST STRONG ISOLATE ...
// POP DIRECTIONAL ISOLATE, so a right-to-left name keeps to its own place in the text.
QString IsolatedName(const QString& name);

// The picture a node shows (its index in the tree's image list); None for no node.
// PlayerMuted: a player the user muted locally, talking or not. The Own... pictures: the user's
// own entry while the microphone, the speaker or both are muted.
enum class TNodeImage {
    None = -1,
    Player = 0,
    PlayerTalking = 1,
    Room = 2,
    Server = 3,
    PlayerMuted = 4,
    OwnMicMuted = 5,
    OwnSpeakerMuted = 6,
    OwnDeafened = 7
};

// The server as a tree: one server node, the rooms under it, the players under their rooms.
// Each node stands for a TPlayerKey: (0, 0) the server, (room, 0) a room, (room, player) a
// player; siblings are sorted by tvRoomsCompare.
class TRoomTree : public QTreeWidget {
    Q_OBJECT

  public:
    explicit TRoomTree(QWidget* parent = nullptr);

    // -1, 0 or 1: the texts compared byte by byte after upper-casing a-z.
    static int tvRoomsCompare(const std::string& a, const std::string& b);

    // What the node stands for; the server's key for no node.
    static TPlayerKey NodeKey(const QTreeWidgetItem* node);
    static TNodeImage NodeImage(const QTreeWidgetItem* node);
    static std::string NodeName(const QTreeWidgetItem* node);

    // Clears the tree and mirrors the session's rooms and players, all expanded; the user's
    // own entry is shown in bold.
    void Build(const TClient& session);
    void Clear();

    void AddRoomNode(RoomId room, const std::string& name);
    void AddPlayerNode(PlayerId player, RoomId room, const std::string& name);
    void RemovePlayerNode(PlayerId player);
    void RemoveRoomNode(RoomId room);
    void MovePlayerNode(PlayerId player, RoomId oldRoom, RoomId newRoom);
    void UpdateTalkIcons(const TPlayerSet& talking, RoomId room);
    // A locally muted player shows the muted picture until unmuted or gone.
    void SetPlayerMuted(PlayerId player, bool muted);
    bool PlayerMuted(PlayerId player) const { return muted_.Contains(player); }
    // What the user has muted of their own: the own entry shows it (and says it), in this
    // session and the next ones.
    void SetOwnMuted(TMuteView view);

    PlayerId OwnPlayer() const { return ownPlayer_; }

    QTreeWidgetItem* ServerNode() const;
    QTreeWidgetItem* RoomNode(RoomId room) const { return roomNodes_[room]; }
    QTreeWidgetItem* PlayerNode(PlayerId player) const { return playerNodes_[player]; }

  signals:
    // A right click while popups are allowed: the node under the mouse (maybe none) and the
    // position in screen coordinates. The node has already become the selection. The Menu key
    // and Shift+F10 ask the same for the selected node, at its place in the tree.
    void roomPopupRequested(QTreeWidgetItem* node, const QPoint& globalPos);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  public:
    // Set by the owner: right clicks open the popup only while this is true (a session exists).
    bool PopupEnabled = false;

  private:
    QTreeWidgetItem* NewNode(QTreeWidgetItem* parent, const std::string& name, TPlayerKey key,
                             TNodeImage image);
    void SetImage(QTreeWidgetItem* node, TNodeImage image);
    // The entry's accessible text: its name and what its icon and place say ("Alice, talking",
    // "Sam (you)", "Games, room, 2 players").
    QString StateText(const QTreeWidgetItem* node) const;
    void ShowState(QTreeWidgetItem* node);
    // Forgets every table entry that points into the subtree of node, which is about to go.
    void Forget(QTreeWidgetItem* node);
    void Resort();

    TNodeImage PlayerImage(PlayerId player, bool talking) const;
    void KeyboardPopup();

    PlayerId ownPlayer_ = 0;

    std::array<QIcon, 8> icons_;
    TMuteView ownMute_ = TMuteView::None;
    TPlayerSet muted_;
    // Entries point at live nodes only: a node's entry is cleared when the node is deleted,
    // also when it goes as a child of a deleted room.
    std::array<QTreeWidgetItem*, 256> playerNodes_{};
    std::array<QTreeWidgetItem*, 256> roomNodes_{};
};

}  // namespace orvane::ui
