#pragma once

#include <QComboBox>

namespace orvane::ui {

// A drop-down of sound device names, which are often longer than the settings column is wide:
// the box shows the chosen name cut off with "…" and its tooltip the whole name after `what`
// (the list that opens is as wide as its longest name already).
class TDeviceBox : public QComboBox {
  public:
    explicit TDeviceBox(const QString& what, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString what_;
};

}  // namespace orvane::ui
