#include "ui/DeviceBox.h"

#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "ui/DialogUtil.h"
#include "ui/RoomTree.h"

namespace orvane::ui {

TDeviceBox::TDeviceBox(const QString& what, QWidget* parent) : QComboBox(parent), what_(what) {
    setAccessibleName(what);
    setToolTip(what);
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { ShowPlain(first, last); });
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                ShowPlain(from.row(), to.row());
            });
}

void TDeviceBox::ShowPlain(int first, int last) {
    for (int row = first; row <= last; ++row) {
        const QString text = itemText(row);
        // What is shown so holds no such character: setting it again changes nothing.
        const QString shown = NameText(text.toStdString());
        if (shown != text) setItemText(row, shown);
    }
}

bool TDeviceBox::event(QEvent* event) {
    // Filled with its signals blocked, the box reads its text when the tooltip is asked for.
    if (event->type() == QEvent::ToolTip)
        // Device names come from the sound system: shown as text, never as markup.
        setToolTip(PlainToolTip(currentText().isEmpty() ? what_ : what_ + ": " + currentText()));
    return QComboBox::event(event);
}

void TDeviceBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText =
        option.fontMetrics.elidedText(option.currentText, Qt::ElideRight, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace orvane::ui
