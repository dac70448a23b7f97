#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane::ui {

// Asks for the administrator password. OK with an empty edit is refused with an error box.
class TfrmAdminPassword : public QDialog {
    Q_OBJECT

  public:
    static constexpr int MaxLength = 29;

    explicit TfrmAdminPassword(QWidget* parent = nullptr);

    // The edit's text after OK, an empty text after Cancel.
    QString Execute();

  protected:
    QLabel* lbPassword_;
    QLineEdit* edit1_;

  private slots:
    void BitBtn1Click();

  private:
    QPushButton* bitBtn1_;
    QPushButton* bitBtn2_;
};

// Asks for the name of a room to create; the same dialog with its characters shown.
class TfrmNewRoomName : public TfrmAdminPassword {
    Q_OBJECT

  public:
    explicit TfrmNewRoomName(QWidget* parent = nullptr);
};

}  // namespace orvane::ui
