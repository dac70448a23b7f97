#include "ui/MuteIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orvane::ui {
namespace {

// The badge's glyph in a 16 x 16 box, white on the red disc; crossed out where the badge is
// large enough for the stroke to read (at tree size the red disc says it).
void DrawGlyph(QPainter& p, TMuteView view, bool crossed) {
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (view) {
        case TMuteView::Microphone:
            p.setBrush(Qt::white);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(5.6, 2.4, 4.8, 7.2), 2.4, 2.4);
            if (!crossed) {
                // The capsule alone reads at small sizes; with its stand it is a blur.
                p.drawRect(QRectF(7.1, 9, 1.8, 4.6));
                break;
            }
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(3.8, 4.6, 8.4, 7.2), 180 * 16, 180 * 16);
            p.drawLine(QPointF(8, 11.8), QPointF(8, 13.6));
            break;
        case TMuteView::Speaker: {
            QPainterPath body;
            body.moveTo(2.6, 5.8);
            body.lineTo(5.4, 5.8);
            body.lineTo(9.4, 2.6);
            body.lineTo(9.4, 13.4);
            body.lineTo(5.4, 10.2);
            body.lineTo(2.6, 10.2);
            body.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawPath(body);
            if (!crossed) break;
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(7.4, 4.6, 6, 6.8), -55 * 16, 110 * 16);
            break;
        }
        case TMuteView::Both: {
            // Headphones: a band over two ear pieces, as one bold stroke at small sizes.
            QPainterPath band;
            band.moveTo(3.6, 12.4);
            band.lineTo(3.6, 8.4);
            band.arcTo(QRectF(3.6, 3.2, 8.8, 10.4), 180, -180);
            band.lineTo(12.4, 12.4);
            p.setPen(QPen(Qt::white, crossed ? 1.8 : 2.6, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(band);
            if (crossed) {
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::white);
                p.drawRoundedRect(QRectF(2.4, 8.4, 3.4, 5), 1.2, 1.2);
                p.drawRoundedRect(QRectF(10.2, 8.4, 3.4, 5), 1.2, 1.2);
            }
            break;
        }
        case TMuteView::None:
            return;
    }
    if (!crossed) return;
    // The stroke that crosses it out, with a red edge so it reads over the glyph.
    p.setPen(QPen(QColor(0xd9, 0x30, 0x25), 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.4, 3.4), QPointF(12.6, 12.6));
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.4, 3.4), QPointF(12.6, 12.6));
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
    // The badge covers the lower right of the icon: 11 of the tree's 16 pixels.
    const double badge = size * 0.6875;
    p.translate(size - badge, size - badge);
    p.scale(badge / 16.0, badge / 16.0);
    p.setPen(QPen(Qt::white, 1.0));
    p.setBrush(QColor(0xd9, 0x30, 0x25));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    DrawGlyph(p, view, size >= 32);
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
