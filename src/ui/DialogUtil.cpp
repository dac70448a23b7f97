#include "ui/DialogUtil.h"

#include <QMessageBox>
#include <QStringDecoder>

namespace orvane::ui {

void ShowErrorBox(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Error"), text);
}

QString FromFileText(const std::string& text) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError())
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return s;
}

std::string ToFileText(const QString& text) { return text.toStdString(); }

}  // namespace orvane::ui
