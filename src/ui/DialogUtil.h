#pragma once

#include <QMessageBox>
#include <QString>
#include <string>

class QWidget;

namespace orvane::ui {

// A message box that waits for the user, its text shown as plain text (never as HTML, whatever
// it holds). Once the program is told to stop it opens nothing: the text goes to standard
// error and NoButton is returned.
int RunMessageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                  const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The error box of every dialog: the text, an error icon and an OK button.
void ShowErrorBox(QWidget* parent, const QString& text);

// A tool tip that shows text as it stands: a tool tip that looks like HTML is otherwise shown as
// rich text, so text from outside is escaped (and kept on one line per line of its own).
QString PlainToolTip(const QString& text);

// Settings text to a widget's text. The file is UTF-8; a file carried over from a Windows
// install holds single-byte (Latin-1) text, which is read as such rather than garbled.
QString FromFileText(const std::string& text);
std::string ToFileText(const QString& text);

}  // namespace orvane::ui
