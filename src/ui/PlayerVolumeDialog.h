#pragma once

#include <QDialog>

class QSlider;
class QSpinBox;
class QLabel;

namespace orvane {

// "Volume…" of the player popup: the listener's own volume for one player, 0 to 200 %. The
// change is heard at once while the slider moves (volumeChanged); Cancel puts the old volume
// back.
class TfrmPlayerVolume : public QDialog {
    Q_OBJECT

  public:
    static constexpr int MaxPercent = 200;

    explicit TfrmPlayerVolume(QWidget* parent = nullptr);

    // Runs the dialog for one player. Returns the chosen percent, or -1 when cancelled (after
    // volumeChanged has announced the old value again).
    int execute(const QString& playerName, int percent);

    int percent() const;
    void setPercent(int percent);

  signals:
    void volumeChanged(int percent);

  private:
    QLabel* label_;
    QSlider* slider_;
    QSpinBox* spin_;
    int original_ = 100;
};

}  // namespace orvane
