/*
 * Builds a two-row grid widget that chooses the mute and deafen keys, and keeps the current pair
 * in keys_. In each row, "SetKey" runs the key chooser through TPrompts and "None" clears the key.
 * Choose edits a copy of the pair, then updates the labels through Show and emits keysChosen only
 * when something changed. Calling Show directly updates the display without emitting.
 */
#include "ui/ShortcutKeyRows.h"

#include <QGridLayout>
#include <QLabel>
#include <QToolButton>

#include "hook/client/KeyNames.h"
#include "ui/Prompts.h"

namespace orvane::ui {

TShortcutKeyRows::TShortcutKeyRows(TPrompts& prompts, QWidget* parent)
    : QWidget(parent), prompts_(prompts) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(0);
    int row = 0;
    // The third element picks which label and button pointers the row fills and which key Choose
    // edits for it.
    for (auto [caption, name, deafen] :
         {std::tuple{"Mute", "Mute", false}, std::tuple{"Deafen", "Deafen", true}}) {
        const QString what = QString::fromLatin1(caption).toLower();
        // Tool buttons: the narrow column has room for both beside the key's name.
        auto* set = new QToolButton;
        set->setText("SetKey");
        set->setObjectName(QStringLiteral("btn%1Key").arg(name));
        set->setAccessibleName(QStringLiteral("Set %1 key…").arg(what));
        auto* shown = new QLabel;
        shown->setObjectName(QStringLiteral("lb%1Key").arg(name));
        auto* none = new QToolButton;
        none->setText("None");
        none->setObjectName(QStringLiteral("btn%1KeyNone").arg(name));
        none->setAccessibleName(QStringLiteral("No %1 key").arg(what));
        for (QToolButton* b : {set, none}) b->setFocusPolicy(Qt::StrongFocus);
        grid->addWidget(new QLabel(caption), row, 0);
        grid->addWidget(set, row, 1);
        grid->addWidget(shown, row, 2);
        grid->addWidget(none, row, 3);
        (deafen ? deafenKey_ : muteKey_) = shown;
        (deafen ? deafenSet_ : muteSet_) = set;
        connect(set, &QToolButton::clicked, this,
                [this, deafen = deafen] { Choose(deafen, false); });
        connect(none, &QToolButton::clicked, this,
                [this, deafen = deafen] { Choose(deafen, true); });
        ++row;
    }
    // Column 2 holds the key's name and takes all the spare width.
    grid->setColumnStretch(2, 1);
    // Sets both labels to "none". This relies on the pointers assigned in the loop above.
    Show({});
}

void TShortcutKeyRows::Show(const TShortcutSettings& keys) {
    keys_ = keys;
    for (auto [label, set, key, what] :
         {std::tuple{muteKey_, muteSet_, keys.Mute, "Mute key"},
          std::tuple{deafenKey_, deafenSet_, keys.Deafen, "Deafen key"}}) {
        // 0 means no key and is shown as "none".
        label->setText(key ? QString::fromStdString(VirtualKeyName(key)) : QStringLiteral("none"));
        label->setAccessibleName(QStringLiteral("%1: %2").arg(what, label->text()));
        // The button's description repeats the label, for example "Mute key: none", so a screen
        // reader hears the current key on the button itself.
        set->setAccessibleDescription(label->accessibleName());
    }
}

void TShortcutKeyRows::Choose(bool deafen, bool clear) {
    TShortcutSettings keys = keys_;
    // A reference into the copy, so keys_ stays unchanged until the comparison below.
    std::uint16_t& key = deafen ? keys.Deafen : keys.Mute;
    if (clear)
        key = 0;
    else
        prompts_.RunChooseKey(key);
    // Emits nothing when the result equals the current keys, for example when "None" is pressed
    // for a key that is already none.
    if (keys == keys_) return;
    Show(keys);
    emit keysChosen(keys);
}

}  // namespace orvane::ui
