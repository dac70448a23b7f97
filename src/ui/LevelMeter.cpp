#include "ui/LevelMeter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace orvane {

TLevelMeter::TLevelMeter(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("Microphone level"));
    setToolTip(tr("Microphone level; the mark is the voice activation threshold"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TLevelMeter::setLevel(int level, int activationLevel) {
    if (level == level_ && activationLevel == activationLevel_) return;
    level_ = level;
    activationLevel_ = activationLevel;
    reading_ = MeterReading(level, activationLevel);
    update();
}

void TLevelMeter::setThresholdShown(bool shown) {
    if (shown == thresholdShown_) return;
    thresholdShown_ = shown;
    update();
}

void TLevelMeter::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    update();
}

void TLevelMeter::setKeySending(bool sending) {
    if (sending == keySending_) return;
    keySending_ = sending;
    update();
}

bool TLevelMeter::sending() const {
    if (muted_) return false;
    return thresholdShown_ ? reading_.WouldSend : keySending_;
}

void TLevelMeter::clear() {
    level_ = 0;
    reading_ = MeterReading(0, activationLevel_);
    update();
}

void TLevelMeter::setInsets(int left, int right) {
    leftInset_ = std::max(0, left);
    rightInset_ = std::max(0, right);
    update();
}

QSize TLevelMeter::sizeHint() const { return {160, 8}; }
QSize TLevelMeter::minimumSizeHint() const { return {40, 6}; }

QColor TLevelMeter::sendingColor() { return {0x2e, 0xa0, 0x43}; }
QColor TLevelMeter::quietColor() { return {0x8c, 0x96, 0xa0}; }

void TLevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect bar = rect().adjusted(leftInset_, 0, -rightInset_, 0);
    if (bar.width() < 2) return;
    p.fillRect(bar, palette().color(QPalette::Base));
    const int inner = bar.width() - 2;
    const int filled = static_cast<int>(std::lround(reading_.Position * inner));
    if (filled > 0)
        p.fillRect(QRect(bar.left() + 1, bar.top() + 1, filled, bar.height() - 2),
                   sending() ? sendingColor() : quietColor());
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    if (thresholdShown_) {
        const int x =
            bar.left() + 1 + static_cast<int>(std::lround(reading_.ThresholdPosition * inner));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawLine(std::min(x, bar.right() - 1), bar.top(), std::min(x, bar.right() - 1),
                   bar.bottom());
    }
}

}  // namespace orvane
