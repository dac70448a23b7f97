#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "ui/Prompts.h"

namespace orvane::ui {

class TfrmAdminPassword;
class TfrmNewRoomName;
class TfrmAbout;
class TfrmNewPassword;
class TfrmConnectToServer;
class TfrmPlayerStats;
class TfrmChooseKey;
class TfrmEventSwitches;

// The real dialogs and message boxes, modal over the main window, every text in them plain text.
// Once the program is told to stop (StopRequested) nothing opens any more: questions are
// answered as cancelled and messages go to standard error.
class TQtPrompts : public TPrompts {
  public:
    // Makes the dialogs, once, in their start-up order; the connect dialog loads its histories
    // from settingsPath now and saves them when it goes.
    void CreateDialogs(QWidget* owner, const std::string& settingsPath);
    // The connect dialog's most recent player name, empty when there is none.
    QString LastName() const;

    void Information(const QString& text) override;
    void Error(const QString& text) override;
    bool Confirm(const QString& text) override;
    bool ServerNotice(const QString& text, bool error) override;
    void SessionEndNotice(const QString& text) override;
    bool RunConnect(TConnectRequest& request) override;
    void RememberConnect(const TConnectRequest& request) override;
    // Writes the name and server histories now, for an end that skips the destructors.
    void SaveHistories();
    QString RunAdminPassword() override;
    QString RunNewRoomName() override;
    std::optional<QString> RunNewPassword(const QString& caption, bool allowEmpty) override;
    void RunChooseKey(std::uint16_t& key) override;
    void SetChooseKeyNote(const QString& note) override;
    void RunAbout() override;
    bool RunEventSwitches(const std::vector<TAnnouncements*>& columns) override;
    void ShowStats(const QString& playerName, const TPlayerStatsReply& stats,
                   bool isAdmin) override;

  private:
    QPointer<QWidget> owner_;
    QPointer<QMessageBox> endNotice_;
    std::string settingsPath_;
    // Children of the owner, which deletes them after its own end (the connect dialog saves
    // its histories then).
    QPointer<TfrmAdminPassword> adminPassword_;
    QPointer<TfrmNewRoomName> newRoomName_;
    QPointer<TfrmAbout> about_;
    QPointer<TfrmNewPassword> newPassword_;
    QPointer<TfrmConnectToServer> connect_;
    QPointer<TfrmPlayerStats> playerStats_;
    QPointer<TfrmChooseKey> chooseKey_;
    QPointer<TfrmEventSwitches> eventSwitches_;
    QString chooseKeyNote_;
    // The open boxes of ServerNotice, and how many errors the error box missed.
    QPointer<QMessageBox> errorNotice_;
    QPointer<QMessageBox> infoNotice_;
    int missedErrors_ = 0;
};

}  // namespace orvane::ui
