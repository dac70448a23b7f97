#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "net/ServerAddress.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace orvane::ui {

// Asks for the player name, the server and the password before a server session starts, and
// keeps the last ten names and servers (most recent first) in the settings file: loaded when
// the dialog is made, saved when it is destroyed. Only servers that were reached enter the
// history (Remember), so one that never answered does not displace a good one.
class TfrmConnectToServer : public QDialog {
    Q_OBJECT

  public:
    static constexpr int NameMaxLength = 29;
    static constexpr int PasswordMaxLength = 29;

    // settingsPath: the settings file; empty: the histories are kept for this run only.
    explicit TfrmConnectToServer(QWidget* parent = nullptr, std::string settingsPath = {});
    // Saves both histories; a refused write is shown in an error box.
    ~TfrmConnectToServer() override;

    // Runs the dialog with the given name and server filled in (where empty, the most recent
    // ones) and an empty password. True when the user pressed "Connect". The texts are given
    // back whatever the result.
    bool Execute(QString& name, QString& server, QString& password);
    // A connect with this name and server reached the server: both go to the top of their
    // histories.
    void Remember(const QString& name, const QString& server);

    // The server text of the last "Connect", split into host and port (port 8765 if none).
    const TServerAddress& ServerAddress() const { return address_; }

    // Puts text at the top of the combo box's list (see AddHistory in Settings.h) and makes it
    // the box's text.
    static void AddHistory(QComboBox* box, const QString& text);

    // The sentence that refuses an empty name or server (blanks count as empty); empty when both
    // are given.
    static QString MissingEntry(const QString& name, const QString& server);
    // The name offered when no name has been used yet: the system user's login name, when it
    // is one the server takes; empty otherwise.
    static QString SystemUserName();

    // Writes both histories now. Throws EIniWrite.
    void SaveHistories() const;

  private slots:
    void Button1Click();

  private:
    std::string settingsPath_;
    TServerAddress address_;
    QComboBox* cbName_;
    QComboBox* cbServer_;
    QLineEdit* edPassword_;
    QPushButton* button1_;
    QPushButton* button2_;
};

}  // namespace orvane::ui
