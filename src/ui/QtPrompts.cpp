#include "ui/QtPrompts.h"

#include <QMessageBox>

#include "ui/About.h"
#include "ui/AdminPassword.h"
#include "ui/ChooseKey.h"
#include "ui/ConnectToServer.h"
#include "ui/DialogUtil.h"
#include "ui/NewPassword.h"
#include "ui/PlayerStats.h"
#include "ui/Settings.h"

namespace orvane::ui {

void TQtPrompts::CreateDialogs(QWidget* owner, const std::string& settingsPath) {
    owner_ = owner;
    settingsPath_ = settingsPath;
    adminPassword_ = new TfrmAdminPassword(owner);
    newRoomName_ = new TfrmNewRoomName(owner);
    about_ = new TfrmAbout(owner);
    newPassword_ = new TfrmNewPassword(owner);
    connect_ = new TfrmConnectToServer(owner, settingsPath);
    playerStats_ = new TfrmPlayerStats(owner);
    chooseKey_ = new TfrmChooseKey(owner);
}

QString TQtPrompts::LastName() const {
    const auto names = LoadHistory(TIniFile::Load(settingsPath_), NameHistorySection);
    return names.empty() ? QString() : FromFileText(names.front());
}

void TQtPrompts::Information(const QString& text) {
    QMessageBox::information(owner_, "Chorvanta", text);
}

void TQtPrompts::Error(const QString& text) { ShowErrorBox(owner_, text); }

bool TQtPrompts::Confirm(const QString& text) {
    return QMessageBox::warning(owner_, "Chorvanta", text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

bool TQtPrompts::RunConnect(TConnectRequest& request) {
    return connect_->Execute(request.Name, request.Server, request.Password);
}

QString TQtPrompts::RunAdminPassword() { return adminPassword_->Execute(); }

QString TQtPrompts::RunNewRoomName() { return newRoomName_->Execute(); }

std::optional<QString> TQtPrompts::RunNewPassword(const QString& caption, bool allowEmpty) {
    const QString text = newPassword_->Execute(caption, allowEmpty);
    if (text == TfrmNewPassword::Cancelled) return std::nullopt;
    return text;
}

void TQtPrompts::RunChooseKey(std::uint16_t& key) {
    chooseKey_->SetNote(chooseKeyNote_);
    chooseKey_->Execute(key);
}

void TQtPrompts::SetChooseKeyNote(const QString& note) { chooseKeyNote_ = note; }

void TQtPrompts::RunAbout() { about_->exec(); }

void TQtPrompts::ShowStats(const QString& playerName, const TPlayerStatsReply& stats,
                           bool isAdmin) {
    playerStats_->ShowStats(playerName, stats, isAdmin);
}

}  // namespace orvane::ui
