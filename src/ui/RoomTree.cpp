/*
 * Keeps a QTreeWidget in step with a session: Build mirrors the whole server, and the Add, Remove
 * and Move calls apply single changes. Each node keeps its raw name bytes, packed key and picture
 * in item data roles, and the 256-entry tables playerNodes_ and roomNodes_ find nodes by id
 * without a search. PlayerImage chooses a player's picture from the own mute view, the local mute
 * set and the talking flag; every picture change rewrites the accessible text, so a screen reader
 * hears the same state the icon shows. Siblings are re-sorted after each insertion, since the
 * widget's own sorting is off.
 */
#include "ui/RoomTree.h"

#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringDecoder>
#include <QTextDocument>

#include "ui/Icons.h"
#include "util/Utf8.h"

namespace orvane::ui {
namespace {

// Column 0 roles: the packed TPlayerKey, the name's raw bytes (kept exact beside the decoded
// display text) and the TNodeImage as an int.
constexpr int KeyRole = Qt::UserRole;
constexpr int NameRole = Qt::UserRole + 1;
constexpr int ImageRole = Qt::UserRole + 2;

// Sorts siblings by tvRoomsCompare.
class TRoomNode : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares the stored raw bytes, not the shown text, so the order does not depend on decoding.
    bool operator<(const QTreeWidgetItem& other) const override {
        return TRoomTree::tvRoomsCompare(TRoomTree::NodeName(this), TRoomTree::NodeName(&other)) <
               0;
    }
};

}  // namespace

QString NameText(const std::string& bytes) {
    // Stateless, so each call decodes on its own; any invalid sequence sets hasError and the whole
    // name falls back to Latin-1, which gives every byte a character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Bidirectional controls would let a name show other than it reads ("rtl<RLO>exe.live"
    // as "rtlevil.exe"), a line separator as two lines: each is shown as its code instead.
    QString shown;
    shown.reserve(text.size());
    for (QChar c : text) {
        // Each such character becomes its code padded to four hex digits: U+202E is shown as
        // "[U+202E]".
        if (util::ReordersText(c.unicode()))
            shown += QStringLiteral("[U+%1]").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

QString IsolatedName(const QString& name) { return QChar(0x2068) + name + QChar(0x2069); }

// The icon order matches the TNodeImage values 0..7, because SetImage indexes icons_ by the enum.
TRoomTree::TRoomTree(QWidget* parent) : QTreeWidget(parent) {
    icons_ = {TreeIcon(TTreeIcon::Player),
              TreeIcon(TTreeIcon::PlayerTalking),
              TreeIcon(TTreeIcon::Room),
              TreeIcon(TTreeIcon::Server),
              TreeIcon(TTreeIcon::PlayerMuted),
              MutedIcon(TreeIcon(TTreeIcon::Player), TMuteView::Microphone),
              MutedIcon(TreeIcon(TTreeIcon::Player), TMuteView::Speaker),
              MutedIcon(TreeIcon(TTreeIcon::Player), TMuteView::Both)};
    setObjectName("tvRooms");
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setIndentation(19);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);  // sorted explicitly after each added node
    setIconSize(QSize(16, 16));
    setAccessibleName("Rooms and players");
}

int TRoomTree::tvRoomsCompare(const std::string& a, const std::string& b) {
    // Only ASCII a-z are folded; bytes from 128 up compare as they are. Example: "room" vs "ROOMS"
    // match for four bytes, and the shorter comes first, giving -1.
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = upper(static_cast<unsigned char>(a[i]));
        const int y = upper(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

TPlayerKey TRoomTree::NodeKey(const QTreeWidgetItem* node) {
    // No node gives the default key, which the server's node also carries.
    return node ? TPlayerKey::Unpacked(node->data(0, KeyRole).toUInt()) : TPlayerKey{};
}

TNodeImage TRoomTree::NodeImage(const QTreeWidgetItem* node) {
    return node ? static_cast<TNodeImage>(node->data(0, ImageRole).toInt()) : TNodeImage::None;
}

std::string TRoomTree::NodeName(const QTreeWidgetItem* node) {
    return node ? node->data(0, NameRole).toByteArray().toStdString() : std::string();
}

QTreeWidgetItem* TRoomTree::ServerNode() const {
    // The server node is the single top-level item; there is none before Build.
    return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
}

QTreeWidgetItem* TRoomTree::NewNode(QTreeWidgetItem* parent, const std::string& name,
                                    TPlayerKey key, TNodeImage image) {
    auto* node = new TRoomNode();
    node->setText(0, NameText(name));
    // The whole name also where the column cuts it off; a name that looks like markup would
    // be drawn as such in a tooltip, so it is escaped there.
    const QString text = NameText(name);
    // Qt::mightBeRichText decides; such a name is escaped and wrapped in <qt>, so the tooltip
    // shows its characters literally.
    node->setToolTip(0, Qt::mightBeRichText(text)
                            ? QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped())
                            : text);
    node->setData(0, NameRole, QByteArray::fromStdString(name));
    node->setData(0, KeyRole, key.Packed());
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (parent)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    // The picture comes last: SetImage writes the accessible text, which reads the key and text
    // set above.
    SetImage(node, image);
    return node;
}

void TRoomTree::SetImage(QTreeWidgetItem* node, TNodeImage image) {
    node->setData(0, ImageRole, static_cast<int>(image));
    // image must be 0..7; None (-1) is outside icons_.
    node->setIcon(0, icons_[static_cast<int>(image)]);
    ShowState(node);
}

QString TRoomTree::StateText(const QTreeWidgetItem* node) const {
    const QString name = node->text(0);
    const TPlayerKey key = NodeKey(node);
    if (key.IsPlayer()) {
        QString text = key.Player() == ownPlayer_ ? name + " (you)" : name;
        switch (NodeImage(node)) {
            case TNodeImage::PlayerTalking:
                return text + ", talking";
            case TNodeImage::PlayerMuted:
                return text + ", muted by you";
            case TNodeImage::OwnMicMuted:
                return text + ", microphone muted";
            case TNodeImage::OwnSpeakerMuted:
                return text + ", speaker muted";
            case TNodeImage::OwnDeafened:
                return text + ", deafened";
            default:
                return text;
        }
    }
    // A non-player key with room 0 is the server node.
    if (key.Room() == 0) return name + ", server";
    const int players = node->childCount();
    if (players == 0) return name + ", room, no players";
    // One child reads "Games, room, 1 player"; any other count uses "players".
    return QStringLiteral("%1, room, %2 %3")
        .arg(name)
        .arg(players)
        .arg(players == 1 ? "player" : "players");
}

void TRoomTree::ShowState(QTreeWidgetItem* node) {
    // What a screen reader reads for the entry: the icons' meaning in words.
    node->setData(0, Qt::AccessibleTextRole, StateText(node));
}

void TRoomTree::Resort() { sortItems(0, Qt::AscendingOrder); }

// The id tables are reset together with the items, so no entry outlives its node; local mutes end
// with the session.
void TRoomTree::Clear() {
    muted_.Clear();
    playerNodes_.fill(nullptr);
    roomNodes_.fill(nullptr);
    clear();
}

void TRoomTree::Build(const TClient& session) {
    Clear();
    // Set before any player is added, so AddPlayerNode can bold the own entry and PlayerImage can
    // show the own mute view.
    ownPlayer_ = session.OwnPlayerId;
    NewNode(nullptr, session.ServerName, TPlayerKey{}, TNodeImage::Server);
    for (int i = 0; i < session.RoomCount(); ++i)
        AddRoomNode(session.RoomIdAt(i), session.RoomName(i));
    for (int i = 0; i < session.PlayerCount(); ++i) {
        const PlayerId player = session.PlayerKey(i).Player();
        // The mute is entered before the node is made, so the node starts with the muted picture.
        if (session.PlayerMuted(player)) muted_.Include(player);
        AddPlayerNode(player, session.PlayerRoom(i), session.PlayerName(i));
    }
    expandAll();
    // The user starts reading (and moving in) the tree at their own entry; it is not selected,
    // so no command acts on it before the user chooses.
    if (QTreeWidgetItem* own = playerNodes_[ownPlayer_])
        setCurrentItem(own, 0, QItemSelectionModel::NoUpdate);
}

void TRoomTree::AddRoomNode(RoomId room, const std::string& name) {
    QTreeWidgetItem* server = ServerNode();
    // Room 0 is the server's key, never a room; before Build there is no server node and nothing
    // is added.
    if (!server || room == 0) return;
    // A room id that is reused before its old node went replaces that node.
    if (roomNodes_[room]) RemoveRoomNode(room);
    QTreeWidgetItem* node = NewNode(server, name, TPlayerKey(room, 0), TNodeImage::Room);
    roomNodes_[room] = node;
    node->setExpanded(true);
    // Each insertion re-sorts the whole tree.
    Resort();
}

void TRoomTree::AddPlayerNode(PlayerId player, RoomId room, const std::string& name) {
    // A player whose room has no node, or player 0, is not added.
    QTreeWidgetItem* parent = roomNodes_[room];
    if (!parent || player == 0) return;
    // A second add for the same id replaces the old node, keeping one node per id.
    if (playerNodes_[player]) RemovePlayerNode(player);
    playerNodes_[player] =
        NewNode(parent, name, TPlayerKey(room, player), PlayerImage(player, false));
    if (player == ownPlayer_) {
        QFont bold = playerNodes_[player]->font(0);
        bold.setBold(true);
        playerNodes_[player]->setFont(0, bold);
    }
    // The room's accessible text counts its players, so it is rewritten after the add.
    ShowState(parent);
    Resort();
}

void TRoomTree::Forget(QTreeWidgetItem* node) {
    // Children first, so deleting a room also clears its players' entries; each node is checked
    // against every entry of both tables.
    for (int i = 0; i < node->childCount(); ++i) Forget(node->child(i));
    for (auto& entry : playerNodes_)
        if (entry == node) entry = nullptr;
    for (auto& entry : roomNodes_)
        if (entry == node) entry = nullptr;
}

void TRoomTree::RemovePlayerNode(PlayerId player) {
    QTreeWidgetItem* node = playerNodes_[player];
    // The mute is dropped even when there is no node.
    muted_.Exclude(player);
    if (!node) return;
    QTreeWidgetItem* room = node->parent();
    Forget(node);
    // Deleting the item also detaches it from its parent.
    delete node;
    if (room) ShowState(room);
}

void TRoomTree::RemoveRoomNode(RoomId room) {
    QTreeWidgetItem* node = roomNodes_[room];
    if (!node) return;
    Forget(node);
    // Deleting the room deletes its player nodes, whose entries Forget has already cleared.
    delete node;
}

void TRoomTree::MovePlayerNode(PlayerId player, RoomId oldRoom, RoomId newRoom) {
    QTreeWidgetItem* node = playerNodes_[player];
    if (!node) return;
    const std::string name = NodeName(node);
    // RemovePlayerNode drops the mute, so it is saved here and put back before the add; the name
    // is copied before the node goes.
    const bool muted = muted_.Contains(player);
    RemovePlayerNode(player);
    if (muted) muted_.Include(player);
    AddPlayerNode(player, newRoom, name);
    // An empty talking set: players in both rooms show as not talking until the next talk update.
    UpdateTalkIcons(TPlayerSet{}, oldRoom);
    UpdateTalkIcons(TPlayerSet{}, newRoom);
}

void TRoomTree::UpdateTalkIcons(const TPlayerSet& talking, RoomId room) {
    QTreeWidgetItem* node = roomNodes_[room];
    if (!node) return;
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        const TPlayerKey key = NodeKey(child);
        if (!key.IsPlayer()) continue;
        const PlayerId player = key.Player();
        const TNodeImage image = PlayerImage(player, talking.Contains(player));
        // Only a changed picture is set, so the accessible text is rewritten only on change.
        if (NodeImage(child) != image) SetImage(child, image);
    }
}

TNodeImage TRoomTree::PlayerImage(PlayerId player, bool talking) const {
    // The own mute view outranks both the local mute and talking.
    if (player == ownPlayer_) {
        switch (ownMute_) {
            case TMuteView::Microphone:
                return TNodeImage::OwnMicMuted;
            case TMuteView::Speaker:
                return TNodeImage::OwnSpeakerMuted;
            case TMuteView::Both:
                return TNodeImage::OwnDeafened;
            case TMuteView::None:
                break;
        }
    }
    if (muted_.Contains(player)) return TNodeImage::PlayerMuted;
    return talking ? TNodeImage::PlayerTalking : TNodeImage::Player;
}

void TRoomTree::SetPlayerMuted(PlayerId player, bool muted) {
    if (player == 0) return;
    if (muted)
        muted_.Include(player);
    else
        muted_.Exclude(player);
    // Redrawn as not talking; the next talk update restores a talking picture.
    if (QTreeWidgetItem* node = playerNodes_[player]) SetImage(node, PlayerImage(player, false));
}

void TRoomTree::SetOwnMuted(TMuteView view) {
    ownMute_ = view;
    // With no own player (0) nothing is redrawn; otherwise a talking own entry keeps talking when
    // no own mute applies.
    if (QTreeWidgetItem* node = ownPlayer_ ? playerNodes_[ownPlayer_] : nullptr)
        SetImage(node, PlayerImage(ownPlayer_, NodeImage(node) == TNodeImage::PlayerTalking));
}

void TRoomTree::KeyboardPopup() {
    if (!PopupEnabled) return;
    QTreeWidgetItem* node = currentItem();
    // The popup acts on the entry the keyboard is on.
    if (node && !node->isSelected()) node->setSelected(true);
    const QRect r = node ? visualItemRect(node) : QRect();
    // The popup opens 16 pixels in from the entry's left edge at its middle height, or at the
    // viewport's corner when there is no current entry.
    const QPoint pos = node ? QPoint(r.left() + 16, r.center().y()) : QPoint(0, 0);
    emit roomPopupRequested(node, viewport()->mapToGlobal(pos));
}

void TRoomTree::contextMenuEvent(QContextMenuEvent* event) {
    // The mouse's popup comes with the press; this is the Menu key's.
    if (event->reason() == QContextMenuEvent::Mouse) return QTreeWidget::contextMenuEvent(event);
    event->accept();
    KeyboardPopup();
}

void TRoomTree::keyPressEvent(QKeyEvent* event) {
    // Exactly Shift: Ctrl+Shift+F10 goes to the base class.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        event->accept();
        KeyboardPopup();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void TRoomTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    // With popups off the right press is swallowed, so it neither selects nor opens anything.
    if (!PopupEnabled) return;
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* node = itemAt(pos);
    // In single selection mode this also selects the node, so it is the selection when the signal
    // goes out.
    if (node) setCurrentItem(node);
    emit roomPopupRequested(node, viewport()->mapToGlobal(pos));
}

}  // namespace orvane::ui
