#pragma once

#include <QWidget>

#include "ui/Settings.h"

class QLabel;
class QToolButton;

namespace orvane::ui {

class TPrompts;

// The Settings tab's rows that choose the mute and deafen keys, as the push key is chosen:
// "SetKey" runs the key chooser, "None" takes the key away, the key's name between them.
class TShortcutKeyRows : public QWidget {
    Q_OBJECT

  public:
    explicit TShortcutKeyRows(TPrompts& prompts, QWidget* parent = nullptr);

    TShortcutSettings Keys() const { return keys_; }
    // Shows keys (nothing is emitted).
    void Show(const TShortcutSettings& keys);

  signals:
    // The user chose another key for one of them.
    void keysChosen(const TShortcutSettings& keys);

  private:
    void Choose(bool deafen, bool clear);

    TPrompts& prompts_;
    TShortcutSettings keys_;
    QLabel* muteKey_ = nullptr;
    QLabel* deafenKey_ = nullptr;
    // The buttons that choose them say which key is set, as the push-to-talk one does.
    QToolButton* muteSet_ = nullptr;
    QToolButton* deafenSet_ = nullptr;
};

}  // namespace orvane::ui
