/*
 * Builds a dialog with two password edits, each limited to MaxLength characters. Execute runs it
 * once per request: it clears both edits, sets the caption and the empty-password rule, and maps
 * Cancel to the Cancelled marker. OK goes through BitBtn1Click, which accepts only when its checks
 * pass.
 */
#include "ui/NewPassword.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogUtil.h"

namespace orvane::ui {

const QString TfrmNewPassword::Cancelled = QString(QChar(27));

TfrmNewPassword::TfrmNewPassword(QWidget* parent) : QDialog(parent) {
    setObjectName("frmNewPassword");
    setWindowTitle("New Password");

    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setMaxLength(MaxLength);
        e->setEchoMode(QLineEdit::Password);
        return e;
    };
    edit1_ = edit("Edit1");
    edit2_ = edit("Edit2");
    auto* label1 = new QLabel("New Password:", this);
    label1->setBuddy(edit1_);
    auto* label2 = new QLabel("Confirm Password:", this);
    label2->setBuddy(edit2_);

    bitBtn1_ = new QPushButton("OK", this);
    bitBtn1_->setObjectName("BitBtn1");
    bitBtn1_->setDefault(true);
    bitBtn2_ = new QPushButton("Cancel", this);
    bitBtn2_->setObjectName("BitBtn2");

    auto* fields = new QGridLayout;
    fields->addWidget(label1, 0, 0);
    fields->addWidget(edit1_, 0, 1);
    fields->addWidget(label2, 1, 0);
    fields->addWidget(edit2_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bitBtn1_);
    buttons->addWidget(bitBtn2_);
    auto* top = new QVBoxLayout(this);
    top->addLayout(fields);
    top->addLayout(buttons);

    setTabOrder(edit1_, edit2_);
    setTabOrder(edit2_, bitBtn1_);
    setTabOrder(bitBtn1_, bitBtn2_);
    connect(bitBtn1_, &QPushButton::clicked, this, &TfrmNewPassword::BitBtn1Click);
    // Cancel rejects straight away, so Execute returns Cancelled without any check running.
    connect(bitBtn2_, &QPushButton::clicked, this, &QDialog::reject);

    // The dialog is at least 290 by 110, larger only if the layout needs more, and fixed so it
    // cannot be resized.
    setFixedSize(QSize(290, 110).expandedTo(minimumSizeHint()));
}

QString TfrmNewPassword::Execute(const QString& caption, bool allowEmpty) {
    // Clearing on every run means an earlier entry is never shown or returned when the dialog is
    // reused.
    edit1_->clear();
    edit2_->clear();
    allowEmpty_ = allowEmpty;
    edit1_->setFocus();
    setWindowTitle(caption);
    return exec() == QDialog::Accepted ? edit1_->text() : Cancelled;
}

void TfrmNewPassword::BitBtn1Click() {
    bool ok = true;
    // Both checks run, so both errors can appear in turn. An empty pair passes only when
    // allowEmpty_ is set, because the two texts then match.
    if (edit1_->text().isEmpty() && !allowEmpty_) {
        ShowErrorBox(this, "You have not filled in anything!");
        ok = false;
    }
    if (edit1_->text() != edit2_->text()) {
        ShowErrorBox(this, "Passwords are different");
        ok = false;
    }
    if (ok) accept();
}

}  // namespace orvane::ui
