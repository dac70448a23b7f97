/*
 * Builds and runs the dialog that edits TAnnouncements columns. Build empties the grid and lays
 * out one column per TAnnouncements, recording each check box with its column and event in boxes_.
 * Execute calls Build, runs the dialog modally and, only after OK, writes every box back into its
 * column and the volume into the sound column. Any other ending leaves the columns as they were.
 */
#include "ui/EventSwitches.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace orvane::ui {

const char* OutputTitle(TEventOutput output) {
    switch (output) {
        case TEventOutput::Speech:
            return "Screen reader";
        case TEventOutput::Notification:
            return "Desktop notifications";
        case TEventOutput::Sound:
            return "Sounds";
    }
    // Only a value outside the enum reaches this line; it gets an empty title.
    return "";
}

TfrmEventSwitches::TfrmEventSwitches(QWidget* parent) : QDialog(parent) {
    setObjectName("frmEventSwitches");
    setWindowTitle("Sounds and notifications");
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setObjectName("EventGrid");
    top->addLayout(grid);
    // The sounds' own loudness, beside everything else the speaker plays.
    auto* volumeRow = new QHBoxLayout;
    volume_ = new QSpinBox;
    volume_->setObjectName("seSoundVolume");
    volume_->setRange(0, 100);
    volume_->setSuffix(" %");
    volume_->setAccessibleName("Sound volume");
    volumeLabel_ = new QLabel("Sound &volume:");
    volumeLabel_->setBuddy(volume_);
    volumeRow->addWidget(volumeLabel_);
    volumeRow->addWidget(volume_);
    volumeRow->addStretch();
    top->addLayout(volumeRow);
    auto* note = new QLabel("Desktop notifications show while the window is in the background.");
    note->setWordWrap(true);
    top->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Build can run again on the same dialog, so the grid is emptied first.
void TfrmEventSwitches::Build(const std::vector<TAnnouncements*>& columns) {
    auto* grid = findChild<QGridLayout*>("EventGrid");
    // takeAt(0) is repeated until the grid is empty, and each item's widget is deleted along with
    // the item. Because boxes_ is then cleared, no pointer to a deleted box remains.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    boxes_.clear();
    soundColumn_.reset();
    // When more than one column is Sound, the last one wins.
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c]->Output() == TEventOutput::Sound) soundColumn_ = c;
    volume_->setVisible(soundColumn_.has_value());
    volumeLabel_->setVisible(soundColumn_.has_value());
    // The volume row is visible and filled only when some column is Sound.
    if (soundColumn_) volume_->setValue(columns[*soundColumn_]->Volume());
    // Row 0: each way's own box, which switches its whole column.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // These are the first columns.size() entries of boxes_, in column order, so boxes_[c] is
        // column c's whole-way box later on. Grid column 0 holds the row labels, so data column c
        // goes to grid column c+1.
        auto* all = new QCheckBox(OutputTitle(columns[c]->Output()));
        all->setObjectName(QStringLiteral("cbAll%1").arg(c));
        all->setChecked(columns[c]->AllEnabled());
        grid->addWidget(all, 0, static_cast<int>(c) + 1);
        boxes_.push_back({all, c, std::nullopt});
    }
    int row = 1;
    // An event gets a row only when at least one column offers it. row advances only when a label
    // is placed, so no empty rows appear.
    for (const TAnnounceEventInfo& e : AnnounceEvents()) {
        bool offered = false;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto events = AnnounceEvents(columns[c]->Output());
            if (std::none_of(events.begin(), events.end(),
                             [&](const auto& o) { return o.Event == e.Event; }))
                continue;
            offered = true;
            auto* box = new QCheckBox;
            // The object name is made from the event key and the column index, for example
            // "cb<Key>_1" for column 1.
            box->setObjectName(QStringLiteral("cb%1_%2").arg(e.Key).arg(c));
            // The row's label names it; a screen reader hears both.
            box->setAccessibleName(
                QStringLiteral("%1: %2").arg(OutputTitle(columns[c]->Output()), e.Label));
            box->setChecked(columns[c]->Enabled(e.Event));
            grid->addWidget(box, row, static_cast<int>(c) + 1, Qt::AlignHCenter);
            boxes_.push_back({box, c, e.Event});
            // Off for the whole way: its events' boxes wait greyed.
            QCheckBox* all = boxes_[c].Box;
            // A greyed box keeps its checked state, and Execute still writes that state back after
            // OK.
            box->setEnabled(all->isChecked());
            // Toggling the whole-way box enables or greys its events' boxes at once, while the
            // dialog is open.
            connect(all, &QCheckBox::toggled, box, &QWidget::setEnabled);
        }
        if (offered) grid->addWidget(new QLabel(e.Label), row++, 0);
    }
}

bool TfrmEventSwitches::Execute(const std::vector<TAnnouncements*>& columns) {
    Build(columns);
    // Any result other than Accepted, including closing the window, returns before anything is
    // written.
    if (exec() != QDialog::Accepted) return false;
    for (const TBox& b : boxes_) {
        // A box with an event sets that one switch; a box without an event sets the whole way.
        if (b.Event)
            columns[b.Column]->SetEnabled(*b.Event, b.Box->isChecked());
        else
            columns[b.Column]->SetAllEnabled(b.Box->isChecked());
    }
    // The volume is written only when a sound column exists.
    if (soundColumn_) columns[*soundColumn_]->SetVolume(volume_->value());
    return true;
}

}  // namespace orvane::ui
