#pragma once

#include <QString>
#include <string>

class QWidget;

namespace orvane::ui {

// The error box of every dialog: the text, an error icon and an OK button.
void ShowErrorBox(QWidget* parent, const QString& text);

// Settings text to a widget's text. The file is UTF-8; a file carried over from a Windows
// install holds single-byte (Latin-1) text, which is read as such rather than garbled.
QString FromFileText(const std::string& text);
std::string ToFileText(const QString& text);

}  // namespace orvane::ui
