#include "ui/SoundDevices.h"

#include <QObject>
#include <QPointer>

#include "audio/device/ACMIn.h"
#include "audio/device/ACMOut.h"
#include "audio/device/DxOut.h"

namespace orvane::ui {
namespace {

// A notifier that pumps a component on the GUI thread. The context object is declared before
// the component in each adapter, so it outlives the component's service threads.
TNotifier QueuedPump(QObject* context, std::function<void()> pump) {
    return [context, pump = std::move(pump)] {
        QMetaObject::invokeMethod(context, pump, Qt::QueuedConnection);
    };
}

class TCardCapture : public TCaptureDevice {
  public:
    TCardCapture(TSoundBackend& backend, std::function<void(const std::string&)> onError)
        : in_(QueuedPump(&context_, [this] { in_.Pump(); }), backend) {
        in_.SetNumBuffers(4);
        in_.OnBufferFull = [this](TACMIn&, const std::uint8_t* data, std::int32_t size) {
            if (OnBufferFull)
                OnBufferFull(reinterpret_cast<const std::int16_t*>(data), static_cast<int>(size));
        };
        in_.OnDeviceError = [onError](const std::string& text) {
            if (onError) onError(text);
        };
    }
    void Open(const TACMWaveFormat& format, int bufferBytes) override {
        in_.SetBufferSize(static_cast<std::uint32_t>(bufferBytes));
        in_.Open(format);
    }
    void Close() override { in_.Close(); }
    bool Capturing() const override { return in_.Active(); }

  private:
    QObject context_;
    TACMIn in_;
};

class TCardWaveOut : public TPlaybackDevice {
  public:
    TCardWaveOut(TSoundBackend& backend, std::function<void(const std::string&)> onError)
        : out_(QueuedPump(&context_, [this] { out_.Pump(); }), backend) {
        out_.SetNumBuffers(4);
        out_.OnDeviceError = [onError](const std::string& text) {
            if (onError) onError(text);
        };
    }
    void Open(const TACMWaveFormat& format) override { out_.Open(format); }
    void Close() override { out_.Close(); }
    bool IsOpen() const override { return out_.Active(); }
    void Write(const std::int16_t* data, int size) override {
        if (size > 0) out_.Write(data, static_cast<std::uint32_t>(size));
    }

  private:
    QObject context_;
    TACMOut out_;
};

class TCardDxOut : public TPlaybackDevice {
  public:
    TCardDxOut(TSoundBackend& backend, const TACMWaveFormat& format, int blockBytes,
               std::function<void(const std::string&)> onError)
        : out_(format, QueuedPump(&context_, [this] { out_.Pump(); }), blockBytes, {}, backend) {
        out_.OnDeviceError = [onError](const std::string& text) {
            if (onError) onError(text);
        };
    }
    void Open(const TACMWaveFormat&) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    void Write(const std::int16_t* data, int size) override {
        out_.Write(data, static_cast<std::uint32_t>(size < 0 ? 0 : size));
    }

  private:
    QObject context_;
    TDxOut out_;
};

}  // namespace

TSoundDevices::TSoundDevices(TSoundBackend& backend) : backend_(backend) {}

std::unique_ptr<TCaptureDevice> TSoundDevices::CreateCapture() {
    return std::make_unique<TCardCapture>(backend_, [this](const std::string& text) {
        if (OnDeviceError) OnDeviceError(text);
    });
}

std::unique_ptr<TPlaybackDevice> TSoundDevices::CreateWaveOut() {
    return std::make_unique<TCardWaveOut>(backend_, [this](const std::string& text) {
        if (OnDeviceError) OnDeviceError(text);
    });
}

std::unique_ptr<TPlaybackDevice> TSoundDevices::CreateDxOut(const TACMWaveFormat& format,
                                                            int blockBytes) {
    return std::make_unique<TCardDxOut>(backend_, format, blockBytes,
                                        [this](const std::string& text) {
                                            if (OnDeviceError) OnDeviceError(text);
                                        });
}

}  // namespace orvane::ui
