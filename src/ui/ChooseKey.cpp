/*
 * Runs the push-to-talk key dialog: the read-only edit is watched by the dialog's own event
 * filter, which turns each key press into a virtual-key code held in chosenKey_ and shows it by
 * name. Execute seeds chosenKey_ from the caller, runs the dialog modally and hands the code back
 * only when OK accepts it. SetNote adds a wrapped line of text and refits the dialog's fixed
 * height around it.
 */
#include "ui/ChooseKey.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "hook/client/KeyNames.h"
#include "ui/QtVirtualKey.h"

namespace orvane::ui {

TfrmChooseKey::TfrmChooseKey(QWidget* parent) : QDialog(parent) {
    setObjectName("frmChooseKey");
    setWindowTitle("Choose Key");

    auto* label = new QLabel("Press key here:", this);
    edKey_ = new QLineEdit(this);
    edKey_->setObjectName("edKey");
    edKey_->setReadOnly(true);
    label->setBuddy(edKey_);
    // Without this filter the key presses would go to the edit itself, and eventFilter would never
    // get to choose a key.
    edKey_->installEventFilter(this);

    note_ = new QLabel(this);
    note_->setObjectName("lbNote");
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    note_->hide();

    okButton_ = new QPushButton("OK", this);
    okButton_->setObjectName("btnOK");
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton("Cancel", this);
    cancelButton_->setObjectName("btnCancel");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    auto* top = new QVBoxLayout(this);
    top->addWidget(label);
    top->addWidget(edKey_);
    top->addWidget(note_);
    top->addLayout(buttons);

    setTabOrder(edKey_, okButton_);
    setTabOrder(okButton_, cancelButton_);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    // The fixed size grows beyond 250 x 105 only where the desktop's font needs more room.
    setFixedSize(QSize(250, 105).expandedTo(minimumSizeHint()));
}

void TfrmChooseKey::SetNote(const QString& note) {
    // Returns early when the text is unchanged and the label's visibility already matches it, e.g.
    // an empty note with the label hidden.
    if (note == note_->text() && note_->isHidden() == note.isEmpty()) return;
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    // The note wraps within the dialog's width; the height follows it.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->activate();
    const int width = 250;
    setFixedSize(QSize(width, 105).expandedTo(QSize(width, layout()->heightForWidth(width))));
}

bool TfrmChooseKey::Execute(std::uint16_t& key) {
    chosenKey_ = key;
    ShowKey();
    edKey_->setFocus();
    // Cancel or closing the window leaves key untouched, although chosenKey_ still holds the last
    // key pressed.
    if (exec() != QDialog::Accepted) return false;
    key = chosenKey_;
    return true;
}

void TfrmChooseKey::ShowKey() {
    edKey_->setText(QString::fromStdString(VirtualKeyName(chosenKey_)));
}

bool TfrmChooseKey::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edKey_ || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* e = static_cast<QKeyEvent*>(event);
    // Tab still moves the focus, Enter and Escape still confirm and cancel, so the dialog
    // stays usable from the keyboard; every other key becomes the chosen key, shift or not.
    switch (e->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // Returning false lets the edit and the dialog handle these keys as usual.
            return false;
        default:
            break;
    }
    const std::uint16_t code = VirtualKeyFromEvent(*e);
    // A key with no virtual-key code (0) changes nothing, so the previous key stays chosen and
    // shown.
    if (code != 0) {
        chosenKey_ = code;
        ShowKey();
    }
    // Each other key press is consumed here and never reaches the edit.
    return true;
}

}  // namespace orvane::ui
