#pragma once

#include <QWidget>

#include "session/MeterReading.h"

namespace orvane {

// The microphone level under the voice activation slider: a bar on the slider's scale with the
// threshold drawn as a mark, green while a frame would be sent and grey while not. Under voice
// activation that is the level opening the gate (and the microphone not muted); under
// push-to-talk the mark is hidden and the window says whether the key sends. Fed once per
// captured frame with the level the voice controls measured; it does no audio work of its own.
class TLevelMeter : public QWidget {
    Q_OBJECT

  public:
    explicit TLevelMeter(QWidget* parent = nullptr);

    // A new frame's level and the threshold it is held against.
    void setLevel(int level, int activationLevel);
    // The slider moved: the same level against a new threshold.
    void setActivationLevel(int activationLevel) { setLevel(level_, activationLevel); }
    // Voice activation (true) or push-to-talk (false: the threshold does not count).
    void setThresholdShown(bool shown);
    // A muted microphone sends nothing, whatever the level.
    void setMuted(bool muted);
    // Under push-to-talk: whether the key is down, so frames are sent.
    void setKeySending(bool sending);
    // Whether the bar shows the sending colour.
    bool sending() const;
    // Back to an empty bar (no session, or capture stopped).
    void clear();

    const TMeterReading& reading() const { return reading_; }
    bool thresholdShown() const { return thresholdShown_; }

    // Left and right inset of the bar, so that its ends line up with the centre of the
    // activation slider's handle at positions 0 and 20.
    void setInsets(int left, int right);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static QColor sendingColor();
    static QColor quietColor();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TMeterReading reading_;
    int level_ = 0, activationLevel_ = 0;
    bool thresholdShown_ = true;
    bool muted_ = false;
    bool keySending_ = false;
    int leftInset_ = 0, rightInset_ = 0;
};

}  // namespace orvane
