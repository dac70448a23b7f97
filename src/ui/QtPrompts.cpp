#include "ui/QtPrompts.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "Version.h"

namespace orvane::ui {

void TQtPrompts::Information(const QString& text) {
    QMessageBox::information(owner_, "Chorvanta", text);
}

void TQtPrompts::Error(const QString& text) { QMessageBox::critical(owner_, "Chorvanta", text); }

bool TQtPrompts::Confirm(const QString& text) {
    return QMessageBox::warning(owner_, "Chorvanta", text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

bool TQtPrompts::RunConnect(TConnectRequest& request) {
    bool ok = false;
    const QString server = QInputDialog::getText(owner_, "Connect to Server", "Server",
                                                 QLineEdit::Normal, request.Server, &ok);
    if (!ok) return false;
    const QString name = QInputDialog::getText(owner_, "Connect to Server", "Player name",
                                               QLineEdit::Normal, request.Name, &ok);
    if (!ok) return false;
    const QString password = QInputDialog::getText(owner_, "Connect to Server", "Password",
                                                   QLineEdit::Password, {}, &ok);
    if (!ok) return false;
    request = {name, server, password};
    return true;
}

QString TQtPrompts::RunAdminPassword() {
    return QInputDialog::getText(owner_, "Admin login", "Admin password", QLineEdit::Password);
}

QString TQtPrompts::RunNewRoomName() {
    return QInputDialog::getText(owner_, "Create Room", "Room name");
}

std::optional<QString> TQtPrompts::RunNewPassword(const QString& caption, bool allowEmpty) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(owner_, caption, caption, QLineEdit::Password, {}, &ok);
    if (!ok || (!allowEmpty && text.isEmpty())) return std::nullopt;
    return text;
}

void TQtPrompts::RunChooseKey(std::uint16_t& key) {
    bool ok = false;
    const int code = QInputDialog::getInt(owner_, "Choose key", "Key code", key, 0, 65535, 1, &ok);
    if (ok) key = static_cast<std::uint16_t>(code);
}

void TQtPrompts::RunAbout() {
    QMessageBox::about(owner_, "About", "Chorvanta Client " ORVANE_VERSION_TEXT);
}

void TQtPrompts::ShowStats(const QString& playerName, const TPlayerStatsReply& stats, bool) {
    QMessageBox::information(
        owner_, playerName,
        QString("Ping %1 ms, loss %2%").arg(stats.PingMs).arg(stats.PacketLoss));
}

}  // namespace orvane::ui
