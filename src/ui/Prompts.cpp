#include "ui/Prompts.h"

#include <QApplication>

#include "ui/PlayerVolumeDialog.h"

namespace orvane::ui {

int TPrompts::RunPlayerVolume(const QString& playerName, int percent,
                              const std::function<void(int percent)>& preview) {
    TfrmPlayerVolume dialog(QApplication::activeWindow());
    if (preview) QObject::connect(&dialog, &TfrmPlayerVolume::volumeChanged, preview);
    return dialog.execute(playerName, percent);
}

}  // namespace orvane::ui
