/*
 * Default bodies for two prompts: a server notice becomes the blocking Error or Information box,
 * and player volume runs a modal dialog.
 */
#include "ui/Prompts.h"

#include <QApplication>

#include "ui/Application.h"
#include "ui/PlayerVolumeDialog.h"

namespace orvane::ui {

bool TPrompts::ServerNotice(const QString& text, bool error) {
    if (error)
        Error(text);
    else
        Information(text);
    return true;
}

int TPrompts::RunPlayerVolume(const QString& playerName, int percent,
                              const std::function<void(int percent)>& preview) {
    if (StopRequested()) return -1;
    TfrmPlayerVolume dialog(QApplication::activeWindow());
    // The dialog's volumeChanged signal reaches preview only when a preview is given.
    if (preview) QObject::connect(&dialog, &TfrmPlayerVolume::volumeChanged, preview);
    return dialog.execute(playerName, percent);
}

}  // namespace orvane::ui
