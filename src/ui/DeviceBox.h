#pragma once

#include <QComboBox>

namespace orvane::ui {

// A drop-down of sound device names, which are often longer than the settings column is wide:
// the box shows the chosen name cut off with "…" and its tooltip the whole name after `what`
// (the list that opens is as wide as its longest name already). The names come from the sound
// system (a USB device names itself): whoever fills the box, each shows as a player's name
// does, its characters that would reorder the text or break the line by their codes
// ("[U+202E]"). The data of an item (the device to open) stays as it is.
class TDeviceBox : public QComboBox {
  public:
    explicit TDeviceBox(const QString& what, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShowPlain(int first, int last);

    QString what_;
};

}  // namespace orvane::ui
