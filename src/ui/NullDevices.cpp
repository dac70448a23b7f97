/*
 * Supplies devices that do nothing: capture never runs, playback discards what is written, and
 * only the playback's open state is tracked. Each factory call returns a new, independently owned
 * object.
 */
#include "ui/NullDevices.h"

namespace orvane::ui {
namespace {

class TNullCapture : public TCaptureDevice {
  public:
    void Open(const TACMWaveFormat&, int) override {}
    void Close() override {}
    bool Capturing() const override { return false; }
};

class TNullPlayback : public TPlaybackDevice {
  public:
    explicit TNullPlayback(bool open) : open_(open) {}
    void Open(const TACMWaveFormat&) override { open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    void Write(const std::int16_t*, int) override {}

  private:
    bool open_;
};

}  // namespace

std::unique_ptr<TCaptureDevice> TNullDevices::CreateCapture() {
    return std::make_unique<TNullCapture>();
}

std::unique_ptr<TPlaybackDevice> TNullDevices::CreateWaveOut() {
    // The wave-out device starts closed until Open is called. The one from CreateDxOut, which
    // already receives the format, reports open from the start.
    return std::make_unique<TNullPlayback>(false);
}

std::unique_ptr<TPlaybackDevice> TNullDevices::CreateDxOut(const TACMWaveFormat&, int) {
    return std::make_unique<TNullPlayback>(true);
}

}  // namespace orvane::ui
