#include "ui/MuteIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orvane::ui {
namespace {

// The badge's glyph in a 16 x 16 box, white on the red disc.
void DrawGlyph(QPainter& p, TMuteView view) {
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (view) {
        case TMuteView::Microphone:
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(6.2, 2.8, 3.6, 6.4), 1.8, 1.8);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(4.2, 4.5, 7.6, 6.8), 180 * 16, 180 * 16);
            p.drawLine(QPointF(8, 11.3), QPointF(8, 13.2));
            break;
        case TMuteView::Speaker: {
            QPainterPath body;
            body.moveTo(3, 6.3);
            body.lineTo(5.6, 6.3);
            body.lineTo(9, 3.3);
            body.lineTo(9, 12.7);
            body.lineTo(5.6, 9.7);
            body.lineTo(3, 9.7);
            body.closeSubpath();
            p.setBrush(Qt::white);
            p.drawPath(body);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(7.5, 4.5, 5.5, 7), -60 * 16, 120 * 16);
            break;
        }
        case TMuteView::Both:
            p.drawArc(QRectF(3.2, 3, 9.6, 10), 0, 180 * 16);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(2.6, 8, 2.8, 4.6), 1, 1);
            p.drawRoundedRect(QRectF(10.6, 8, 2.8, 4.6), 1, 1);
            break;
        case TMuteView::None:
            return;
    }
    // The stroke that crosses it out, with a red edge so it reads over the glyph.
    p.setPen(QPen(QColor(0xd9, 0x30, 0x25), 3.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.2, 3.2), QPointF(12.8, 12.8));
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.2, 3.2), QPointF(12.8, 12.8));
}

QPixmap Badged(const QIcon& base, TMuteView view, int size) {
    QPixmap pixmap = base.pixmap(QSize(size, size));
    if (pixmap.isNull()) {
        pixmap = QPixmap(size, size);
        pixmap.fill(Qt::transparent);
    }
    pixmap = pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The badge covers the lower right 5/8 of the icon (the tree's 16 pixels: 10).
    const double badge = size * 0.625;
    p.translate(size - badge, size - badge);
    p.scale(badge / 16.0, badge / 16.0);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(QColor(0xd9, 0x30, 0x25));
    p.drawEllipse(QRectF(0.6, 0.6, 14.8, 14.8));
    DrawGlyph(p, view);
    return pixmap;
}

}  // namespace

TMuteView MuteViewOf(bool micMuted, bool speakerMuted) {
    if (micMuted && speakerMuted) return TMuteView::Both;
    if (micMuted) return TMuteView::Microphone;
    return speakerMuted ? TMuteView::Speaker : TMuteView::None;
}

QIcon MutedIcon(const QIcon& base, TMuteView view) {
    if (view == TMuteView::None) return base;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(Badged(base, view, size));
    return icon;
}

}  // namespace orvane::ui
