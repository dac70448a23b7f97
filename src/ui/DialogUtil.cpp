/*
 * Shared helpers for the dialogs' message boxes and text. RunMessageBox either opens a modal box
 * that shows its text as plain text or, once a stop has been requested, writes the text to
 * standard error. ShowErrorBox builds on RunMessageBox, and the other functions prepare outside
 * text for tool tips or move settings text between bytes and QString.
 */
#include "ui/DialogUtil.h"

#include <QMessageBox>
#include <QStringDecoder>
#include <QTextDocument>

#include "ui/Application.h"

namespace orvane::ui {

int RunMessageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                  const QString& text, QMessageBox::StandardButtons buttons) {
    // The stop check comes before the box is built, so a stop request never leaves a modal loop
    // waiting for a click. The caller gets NoButton, which matches no button it offered.
    if (StopRequested()) {
        ReportOnStandardError(text);
        return QMessageBox::NoButton;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

void ShowErrorBox(QWidget* parent, const QString& text) {
    RunMessageBox(QMessageBox::Critical, parent, QStringLiteral("Error"), text);
}

QString PlainToolTip(const QString& text) {
    // Only what a tool tip would take for rich text needs escaping.
    if (!Qt::mightBeRichText(text)) return text;
    // white-space:pre keeps the escaped text's own spaces and line breaks instead of reflowing
    // them. For example, "a <b>" followed by a newline and "c" shows on two lines with the
    // brackets visible.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

QString FromFileText(const std::string& text) {
    // Stateless: the decoder is used once, so hasError reports only on this text. Any invalid
    // UTF-8 makes the whole text fall back to Latin-1, which maps each byte to one character. For
    // example, a lone byte 0xE9 is invalid UTF-8 and becomes "é".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError())
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return s;
}

// toStdString writes UTF-8, so a Latin-1 text that was read in is written back as UTF-8, and
// FromFileText reads it back unchanged.
std::string ToFileText(const QString& text) { return text.toStdString(); }

}  // namespace orvane::ui
