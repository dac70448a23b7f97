/*
 * Draws a microphone level bar with an optional threshold mark, and presents it to screen readers
 * as a progress bar. setLevel stores its inputs and caches MeterReading's result, which both
 * painting and the accessible value read. The setters repaint only when something changes.
 * sending() chooses the fill colour: never while muted, otherwise the reading's verdict when the
 * threshold is shown and the key state when it is not. The accessibility factory is installed
 * once, when the first meter is made.
 */
#include "ui/LevelMeter.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// To a screen reader the meter is a progress indicator whose value is the level in percent of
// the bar; it sends no value events, which would be spoken several times a second.
class TLevelMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit TLevelMeterAccessible(TLevelMeter* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Only the value interface is added here; every other interface type comes from the
        // widget's own.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // The value is spoken as a percent: for example, a Position of 0.456 gives "46 %".
        if (t == QAccessible::Value) return QStringLiteral("%1 %").arg(Percent());
        if (t == QAccessible::Description)
            return Meter()->sending() ? QStringLiteral("sending") : QStringLiteral("not sending");
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Percent(); }
    // The value is read-only; an attempt to set it does nothing.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

  private:
    const TLevelMeter* Meter() const { return static_cast<const TLevelMeter*>(object()); }
    int Percent() const {
        // Position is clamped first, so even a reading outside 0..1 reports within 0..100.
        return static_cast<int>(
            std::lround(std::clamp(Meter()->reading().Position, 0.0, 1.0) * 100));
    }
};

QAccessibleInterface* LevelMeterFactory(const QString& key, QObject* object) {
    // The factory answers only for a TLevelMeter object. For anything else it returns null,
    // leaving the object to other factories.
    if (key == QLatin1String(TLevelMeter::staticMetaObject.className()) && object)
        return new TLevelMeterAccessible(static_cast<TLevelMeter*>(object));
    return nullptr;
}

}  // namespace

TLevelMeter::TLevelMeter(QWidget* parent) : QWidget(parent) {
    // A function-local static installs the factory once per program, however many meters are made.
    static const bool installed = [] {
        QAccessible::installFactory(&LevelMeterFactory);
        return true;
    }();
    (void)installed;
    setAccessibleName(tr("Microphone level"));
    setToolTip(tr("Microphone level; the mark is the voice activation threshold"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TLevelMeter::setLevel(int level, int activationLevel) {
    // The same inputs would give the same reading, so nothing is recomputed or repainted.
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
    // The threshold is kept and the level goes to zero. Because level_ is zero as well, a later
    // setLevel(0, same threshold) changes nothing.
    reading_ = MeterReading(0, activationLevel_);
    update();
}

void TLevelMeter::setInsets(int left, int right) {
    // Negative insets count as zero.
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
    // A bar narrower than 2 pixels has no inside left within its 1-pixel frame, so nothing is
    // drawn.
    if (bar.width() < 2) return;
    p.fillRect(bar, palette().color(QPalette::Base));
    // The inside leaves one pixel of frame on each side. For example, a 160-pixel bar has 158
    // inside, and a Position of 0.5 fills 79 of them.
    const int inner = bar.width() - 2;
    const int filled = static_cast<int>(std::lround(reading_.Position * inner));
    if (filled > 0)
        p.fillRect(QRect(bar.left() + 1, bar.top() + 1, filled, bar.height() - 2),
                   sending() ? sendingColor() : quietColor());
    // The frame halfway between the field and its text: visible on a light and a dark palette
    // alike (a dark palette's Mid can be as dark as its Base).
    const QColor base = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    p.setPen(QColor((base.red() + text.red()) / 2, (base.green() + text.green()) / 2,
                    (base.blue() + text.blue()) / 2));
    // The outline is shrunk by one pixel because a 1-pixel pen draws a rectangle's outline one
    // pixel past its width and height.
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    if (thresholdShown_) {
        // The mark is clamped inside the frame. On a 160-pixel bar, a ThresholdPosition of 1.0
        // would land at left+159, which is the frame itself, so it is drawn at left+158.
        const int x = std::min(
            bar.left() + 1 + static_cast<int>(std::lround(reading_.ThresholdPosition * inner)),
            bar.right() - 1);
        // The text colour edged in the field's colour: it stands out on the empty field and on
        // the bar, whichever palette.
        p.fillRect(QRect(x - 1, bar.top(), 3, bar.height()), base);
        p.setPen(text);
        p.drawLine(x, bar.top(), x, bar.bottom());
    }
}

}  // namespace orvane
