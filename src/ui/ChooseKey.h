#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane::ui {

// Lets the user pick the push-to-talk key by pressing it in the edit.
class TfrmChooseKey : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmChooseKey(QWidget* parent = nullptr);

    // Shows the key's name and runs the dialog. After OK, key := the last key pressed (or the
    // key as it was) and true; after Cancel, key stays and false.
    bool Execute(std::uint16_t& key);

    std::uint16_t ChosenKey() const { return chosenKey_; }
    // A line under the key (plain text; empty hides it), e.g. that the desktop asks next.
    void SetNote(const QString& note);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowKey();

    std::uint16_t chosenKey_ = 0;
    QLineEdit* edKey_;
    QLabel* note_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

}  // namespace orvane::ui
