#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace orvane::ui {

// Asks for a new password twice. The caption and whether an empty password is allowed are set
// per run.
class TfrmNewPassword : public QDialog {
    Q_OBJECT

  public:
    static constexpr int MaxLength = 29;
    // What Execute returns after Cancel: ESC alone, so that an empty password stays possible.
    static const QString Cancelled;

    explicit TfrmNewPassword(QWidget* parent = nullptr);

    // The first edit's text after OK; Cancelled after Cancel.
    QString Execute(const QString& caption, bool allowEmpty);

    bool AllowEmpty() const { return allowEmpty_; }

  private slots:
    void BitBtn1Click();

  private:
    bool allowEmpty_ = false;
    QLineEdit* edit1_;
    QLineEdit* edit2_;
    QPushButton* bitBtn1_;
    QPushButton* bitBtn2_;
};

}  // namespace orvane::ui
