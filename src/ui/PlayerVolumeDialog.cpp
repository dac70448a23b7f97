/*
 * Builds the per-player volume dialog. A slider and a spin box mirror each other over 0 to
 * MaxPercent, the slider's changes go out live through volumeChanged, and a 100% button resets the
 * value. execute loads the player's name and percent, runs the dialog modally, and on Cancel
 * announces the starting value again.
 */
#include "ui/PlayerVolumeDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace orvane {

TfrmPlayerVolume::TfrmPlayerVolume(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Volume"));
    label_ = new QLabel(this);
    // The player's name is the server's text: never rich text.
    label_->setTextFormat(Qt::PlainText);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, MaxPercent);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setTickInterval(25);
    slider_->setPageStep(10);
    slider_->setAccessibleName(tr("Volume"));
    spin_ = new QSpinBox(this);
    spin_->setRange(0, MaxPercent);
    spin_->setSuffix(tr("%"));
    spin_->setAccessibleName(tr("Volume in percent"));
    label_->setBuddy(slider_);
    auto* reset = new QPushButton(tr("100%"), this);
    reset->setAutoDefault(false);
    reset->setToolTip(tr("Back to the player's own volume"));
    reset->setAccessibleName(tr("Back to 100 %"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(slider_, 1);
    row->addWidget(spin_);
    row->addWidget(reset);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addLayout(row);
    layout->addWidget(buttons);

    // These two connections form a loop, but setValue with an unchanged value emits nothing, so
    // the syncing stops after one step.
    connect(slider_, &QSlider::valueChanged, spin_, &QSpinBox::setValue);
    connect(spin_, &QSpinBox::valueChanged, slider_, &QSlider::setValue);
    // Only the slider's signal is forwarded; a change in the spin box reaches it through the
    // slider.
    connect(slider_, &QSlider::valueChanged, this, &TfrmPlayerVolume::volumeChanged);
    connect(reset, &QPushButton::clicked, this, [this] { setPercent(100); });
    // This is set after the connections so the spin box also starts at 100.
    slider_->setValue(100);
    resize(sizeHint().expandedTo(QSize(300, 0)));
}

int TfrmPlayerVolume::percent() const { return slider_->value(); }

void TfrmPlayerVolume::setPercent(int percent) { slider_->setValue(percent); }

int TfrmPlayerVolume::execute(const QString& playerName, int percent) {
    // An ampersand of the name is shown as such, not taken as the shortcut mark.
    QString shown = playerName;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    label_->setText(tr("&Volume of %1 on this computer:").arg(shown));
    // A stored 250, for example, opens at 200, and a negative value opens at 0.
    original_ = std::clamp(percent, 0, MaxPercent);
    {
        // The blocker keeps loading the starting value from emitting volumeChanged as if the user
        // had moved the slider.
        const QSignalBlocker block(slider_);
        slider_->setValue(original_);
    }
    // The slider already holds this value, so syncing the spin box emits nothing further.
    spin_->setValue(original_);
    slider_->setFocus();
    if (exec() == QDialog::Accepted) return slider_->value();
    // The starting value is announced again only when the volume moved during the run, which
    // undoes the live preview.
    if (slider_->value() != original_) emit volumeChanged(original_);
    return -1;
}

}  // namespace orvane
