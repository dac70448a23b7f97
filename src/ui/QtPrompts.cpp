/*
 * Qt implementation of the prompts. CreateDialogs makes the dialogs once as children of the owner
 * and keeps guarded pointers to them; the Run methods use them directly, so CreateDialogs must run
 * first. Most prompts check StopRequested first: once the program is stopping, questions come back
 * as cancelled and notices go to standard error. Server and session-end notices are non-modal-loop
 * boxes that delete themselves on close; their QPointers clear then, which is how a later notice
 * finds out whether one is still open.
 */
#include "ui/QtPrompts.h"

#include <QMessageBox>

#include "ui/About.h"
#include "ui/AdminPassword.h"
#include "ui/Application.h"
#include "ui/ChooseKey.h"
#include "ui/ConnectToServer.h"
#include "ui/DialogUtil.h"
#include "ui/EventSwitches.h"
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
    eventSwitches_ = new TfrmEventSwitches(owner);
}

QString TQtPrompts::LastName() const {
    // Reads the settings file again on each call; the history's first entry is the most recent
    // one, converted from its file form by FromFileText.
    const auto names = LoadHistory(TIniFile::Load(settingsPath_), NameHistorySection);
    return names.empty() ? QString() : FromFileText(names.front());
}

void TQtPrompts::Information(const QString& text) {
    RunMessageBox(QMessageBox::Information, owner_, "Chorvanta", text);
}

void TQtPrompts::Error(const QString& text) { ShowErrorBox(owner_, text); }

bool TQtPrompts::Confirm(const QString& text) {
    return RunMessageBox(QMessageBox::Warning, owner_, "Chorvanta", text,
                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TQtPrompts::SessionEndNotice(const QString& text) {
    if (StopRequested()) {
        ReportOnStandardError(text);
        return;
    }
    // A visible box is reused and only its text replaced, so at most one session-end box is open;
    // endNotice_ is null once the box closed, because WA_DeleteOnClose deleted it.
    if (endNotice_ && endNotice_->isVisible()) {
        endNotice_->setText(text);
        return;
    }
    auto* b = new QMessageBox(QMessageBox::Information, QStringLiteral("Chorvanta"), text,
                              QMessageBox::Ok, owner_);
    b->setObjectName("SessionEnded");
    // Plain text: the reason is shown exactly as given and never rendered as markup.
    b->setTextFormat(Qt::PlainText);
    b->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the window, its menus and Cancel stay usable while it is shown.
    b->setWindowModality(Qt::NonModal);
    endNotice_ = b;
    b->show();
}

bool TQtPrompts::ServerNotice(const QString& text, bool error) {
    if (StopRequested()) {
        ReportOnStandardError(text);
        return true;
    }
    // One slot per kind: an error box and an information box may be open together, but never two
    // of one kind.
    QPointer<QMessageBox>& box = error ? errorNotice_ : infoNotice_;
    if (box && box->isVisible()) {
        // Only errors are counted. Example: while the error box is open two more errors arrive,
        // missedErrors_ goes 1 then 2, and the box's note reads "2 more error(s) followed...". A
        // missed information notice just returns false.
        if (error) {
            ++missedErrors_;
            box->setInformativeText(
                QStringLiteral(
                    "%1 more error(s) followed; the last one is shown in the status bar.")
                    .arg(missedErrors_));
        }
        return false;
    }
    // A fresh error box starts its missed count at zero.
    if (error) missedErrors_ = 0;
    auto* b = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information,
                              error ? QStringLiteral("Error") : QStringLiteral("Chorvanta"), text,
                              QMessageBox::Ok, owner_);
    b->setObjectName(error ? "ServerError" : "ServerInformation");
    b->setTextFormat(Qt::PlainText);
    b->setAttribute(Qt::WA_DeleteOnClose);
    box = b;
    // Modal to the window but without an event loop of its own: the session carries on.
    b->open();
    return true;
}

bool TQtPrompts::RunConnect(TConnectRequest& request) {
    if (StopRequested()) return false;
    return connect_->Execute(request.Name, request.Server, request.Password);
}

void TQtPrompts::RememberConnect(const TConnectRequest& request) {
    // Guarded so the call does nothing before CreateDialogs or after the owner has deleted the
    // dialog.
    if (connect_) connect_->Remember(request.Name, request.Server);
}

void TQtPrompts::SaveHistories() {
    if (!connect_) return;
    try {
        connect_->SaveHistories();
    } catch (const EIniWrite& e) {
        ReportOnStandardError(QString::fromStdString(e.what()));
    }
}

QString TQtPrompts::RunAdminPassword() {
    return StopRequested() ? QString() : adminPassword_->Execute();
}

QString TQtPrompts::RunNewRoomName() {
    return StopRequested() ? QString() : newRoomName_->Execute();
}

std::optional<QString> TQtPrompts::RunNewPassword(const QString& caption, bool allowEmpty) {
    if (StopRequested()) return std::nullopt;
    const QString text = newPassword_->Execute(caption, allowEmpty);
    // Cancelled is the dialog's marker for a cancel and becomes no value; any other text is the
    // answer.
    if (text == TfrmNewPassword::Cancelled) return std::nullopt;
    return text;
}

void TQtPrompts::RunChooseKey(std::uint16_t& key) {
    // The note is handed over even when stopping, so the dialog holds the latest one whenever it
    // next opens.
    chooseKey_->SetNote(chooseKeyNote_);
    if (!StopRequested()) chooseKey_->Execute(key);
}

void TQtPrompts::SetChooseKeyNote(const QString& note) { chooseKeyNote_ = note; }

void TQtPrompts::RunAbout() {
    if (!StopRequested()) about_->exec();
}

bool TQtPrompts::RunEventSwitches(const std::vector<TAnnouncements*>& columns) {
    // The dialog is not opened once stopping; false then means the switches did not change.
    return !StopRequested() && eventSwitches_->Execute(columns);
}

void TQtPrompts::ShowStats(const QString& playerName, const TPlayerStatsReply& stats,
                           bool isAdmin) {
    // A server's reply: shown without waiting, a later reply fills the open dialog.
    if (!StopRequested()) playerStats_->ShowStats(playerName, stats, isAdmin);
}

}  // namespace orvane::ui
