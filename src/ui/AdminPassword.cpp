/*
 * A modal dialog with a label, a masked line edit limited to MaxLength characters, and OK and
 * Cancel buttons. Execute clears and focuses the edit, runs exec, and returns the text only if the
 * dialog was accepted. OK goes through BitBtn1Click, which keeps the dialog open with an error box
 * while the edit is empty, so an empty result means it was cancelled or closed. TfrmNewRoomName
 * reuses the whole construction and changes only the title, label text and echo mode.
 */
#include "ui/AdminPassword.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogUtil.h"

namespace orvane::ui {

TfrmAdminPassword::TfrmAdminPassword(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAdminPassword");
    setWindowTitle("Admin Password");

    lbPassword_ = new QLabel("Enter admin password:", this);
    lbPassword_->setObjectName("lbPassword");
    edit1_ = new QLineEdit(this);
    edit1_->setObjectName("Edit1");
    edit1_->setMaxLength(MaxLength);
    edit1_->setEchoMode(QLineEdit::Password);
    lbPassword_->setBuddy(edit1_);

    bitBtn1_ = new QPushButton("OK", this);
    bitBtn1_->setObjectName("BitBtn1");
    bitBtn1_->setDefault(true);
    bitBtn2_ = new QPushButton("Cancel", this);
    bitBtn2_->setObjectName("BitBtn2");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bitBtn1_);
    buttons->addWidget(bitBtn2_);
    auto* top = new QVBoxLayout(this);
    top->addWidget(lbPassword_);
    top->addWidget(edit1_);
    top->addLayout(buttons);

    setTabOrder(edit1_, bitBtn1_);
    setTabOrder(bitBtn1_, bitBtn2_);
    connect(bitBtn1_, &QPushButton::clicked, this, &TfrmAdminPassword::BitBtn1Click);
    connect(bitBtn2_, &QPushButton::clicked, this, &QDialog::reject);

    setFixedSize(QSize(250, 105).expandedTo(minimumSizeHint()));
}

QString TfrmAdminPassword::Execute() {
    // Cleared on each call, so a dialog run again does not show the previous entry.
    edit1_->clear();
    edit1_->setFocus();
    return exec() == QDialog::Accepted ? edit1_->text() : QString();
}

void TfrmAdminPassword::BitBtn1Click() {
    if (edit1_->text().isEmpty()) {
        ShowErrorBox(this, "You have not filled in anything!");
        return;
    }
    accept();
}

// Runs after the base constructor has built every widget.
TfrmNewRoomName::TfrmNewRoomName(QWidget* parent) : TfrmAdminPassword(parent) {
    setObjectName("frmNewRoomName");
    setWindowTitle("Create New Room");
    lbPassword_->setText("Enter new room name:");
    edit1_->setEchoMode(QLineEdit::Normal);
}

}  // namespace orvane::ui
