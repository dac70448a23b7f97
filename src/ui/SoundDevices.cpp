/*
 * Implements TSoundDevices, the factory that wraps the capture and playback components in adapters
 * for the window. Each adapter opens the device the user chose. If that open fails, it opens the
 * default device and reports a note through Fallback. When a device is lost later, the adapter
 * moves the report onto the GUI thread with Later. There it tries the default device if
 * TakeFallback allows, and otherwise passes the error on. Component pump requests are posted to
 * the GUI thread through each adapter's own QObject. TakeFallback's budget is shared by every
 * adapter created by the same TSoundDevices.
 */
#include "ui/SoundDevices.h"

#include <QObject>
#include <QPointer>

#include "audio/device/ACMIn.h"
#include "audio/device/ACMOut.h"
#include "audio/device/DxOut.h"
#include "audio/device/LowDelayOut.h"

namespace orvane::ui {
namespace {

// A notifier that pumps a component on the GUI thread. The context object is declared before
// the component in each adapter, so it outlives the component's service threads.
TNotifier QueuedPump(QObject* context, std::function<void()> pump) {
    return [context, pump = std::move(pump)] {
        // The notifier may be called from a service thread. A queued invocation runs pump later in
        // the event loop of the context's thread.
        QMetaObject::invokeMethod(context, pump, Qt::QueuedConnection);
    };
}

// Runs f on the GUI thread after the current event: a component must not be reopened from
// inside its own report.
void Later(QObject* context, std::function<void()> f) {
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string LostNote(const char* what, const std::string& device) {
    // An empty name (the default device) leaves out the quoted part: "Microphone is gone: using
    // the default device".
    return std::string(what) + (device.empty() ? std::string() : " " + Quoted(device)) +
           " is gone: using the default device";
}

std::string MissingNote(const char* what, const std::string& device) {
    return std::string(what) + " " + Quoted(device) + " is not there: using the default device";
}

class TCardCapture : public TCaptureDevice {
  public:
    TCardCapture(TSoundBackend& backend, TSoundDevices& owner)
        : owner_(owner), in_(QueuedPump(&context_, [this] { in_.Pump(); }), backend) {
        in_.SetNumBuffers(4);
        // The incoming bytes are handed on as 16-bit samples. Nothing is forwarded when no
        // OnBufferFull handler is set.
        in_.OnBufferFull = [this](TACMIn&, const std::uint8_t* data, std::int32_t size) {
            if (OnBufferFull)
                OnBufferFull(reinterpret_cast<const std::int16_t*>(data), static_cast<int>(size));
        };
        in_.OnDeviceError = [this](const std::string& text) {
            Later(&context_, [this, text] { Lost(text); });
        };
    }
    void Open(const TACMWaveFormat& format, int bufferBytes) override {
        // Kept so that Lost can reopen the default device with the same format.
        format_ = format;
        in_.SetBufferSize(static_cast<std::uint32_t>(bufferBytes));
        const std::string chosen = owner_.ChosenInput();
        in_.SetDeviceName(chosen);
        try {
            in_.Open(format);
        } catch (const std::exception&) {
            // When the default device itself fails, the error goes to the caller. Otherwise the
            // default is tried, and Fallback is only reported after that open succeeds; a second
            // failure propagates.
            if (chosen.empty()) throw;
            in_.SetDeviceName("");
            in_.Open(format);
            owner_.Fallback(MissingNote("Microphone", chosen));
        }
    }
    void Close() override { in_.Close(); }
    bool Capturing() const override { return in_.Active(); }
    void SetPeriod(double seconds) override { in_.SetPeriod(seconds); }

  private:
    void Lost(const std::string& text) {
        // A report that arrives after a reopen is stale and is ignored.
        if (in_.Active()) return;  // closed and opened again meanwhile
        const std::string device = in_.DeviceName();
        // Every attempt uses up one fallback, whether or not the reopen then succeeds. When none
        // is left, the device error is reported instead.
        if (owner_.TakeFallback()) {
            in_.SetDeviceName("");
            try {
                in_.Open(format_);
                owner_.Fallback(LostNote("Microphone", device));
                return;
            } catch (const std::exception&) {
            }
        }
        owner_.Error(text);
    }

    TSoundDevices& owner_;
    QObject context_;
    TACMIn in_;
    TACMWaveFormat format_{};
};

class TCardWaveOut : public TPlaybackDevice {
  public:
    TCardWaveOut(TSoundBackend& backend, TSoundDevices& owner)
        : owner_(owner), out_(QueuedPump(&context_, [this] { out_.Pump(); }), backend) {
        out_.SetNumBuffers(4);
        out_.OnDeviceError = [this](const std::string& text) {
            // Set before the report is queued, so IsOpen stays true during the gap until Lost
            // runs.
            lost_ = true;
            Later(&context_, [this, text] { Lost(text); });
        };
    }
    void Open(const TACMWaveFormat& format) override {
        format_ = format;
        const std::string chosen = owner_.ChosenOutput();
        out_.SetDeviceName(chosen);
        try {
            out_.Open(format);
        } catch (const std::exception&) {
            if (chosen.empty()) throw;
            out_.SetDeviceName("");
            out_.Open(format);
            owner_.Fallback(MissingNote("Speaker", chosen));
        }
        // Cleared only after a successful open. If both opens throw, lost_ keeps its previous
        // value.
        lost_ = false;
    }
    void Close() override {
        // Clearing this first makes an already queued Lost return without reopening a device that
        // was closed on purpose.
        lost_ = false;
        out_.Close();
    }
    // A lost device still counts as open until it is replaced or given up, so the window keeps
    // writing to it rather than thinking playback was never started.
    bool IsOpen() const override { return out_.Active() || lost_; }
    void Write(const std::int16_t* data, int size) override {
        if (size > 0) out_.Write(data, static_cast<std::uint32_t>(size));
    }

  private:
    void Lost(const std::string& text) {
        if (out_.Active() || !lost_) return;  // reopened, or closed on purpose, meanwhile
        const std::string device = out_.DeviceName();
        if (owner_.TakeFallback()) {
            out_.SetDeviceName("");
            try {
                out_.Open(format_);
                lost_ = false;
                owner_.Fallback(LostNote("Speaker", device));
                return;
            } catch (const std::exception&) {
            }
        }
        // Giving up clears the flag, so IsOpen turns false and the window sees playback as
        // stopped.
        lost_ = false;
        owner_.Error(text);
    }

    TSoundDevices& owner_;
    QObject context_;
    TACMOut out_;
    TACMWaveFormat format_{};
    bool lost_ = false;
};

class TCardDxOut : public TPlaybackDevice {
  public:
    TCardDxOut(TSoundBackend& backend, TSoundDevices& owner, const TACMWaveFormat& format,
               int blockBytes)
        : backend_(backend), owner_(owner), format_(format), blockBytes_(blockBytes) {
        const std::string chosen = owner_.ChosenOutput();
        try {
            // The device is opened during construction, which is why Open and Close below do
            // nothing and IsOpen is always true.
            Make(chosen);
        } catch (const std::exception&) {
            if (chosen.empty()) throw;
            Make("");
            owner_.Fallback(MissingNote("Speaker", chosen));
        }
    }
    void Open(const TACMWaveFormat&) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    void Write(const std::int16_t* data, int size) override {
        // A negative size is written as 0. After a failed fallback out_ is null, and writes are
        // dropped.
        if (out_) out_->Write(data, static_cast<std::uint32_t>(size < 0 ? 0 : size));
    }

  private:
    void Make(const std::string& device) {
        // The old output is destroyed before the new one is built, so only one exists at a time.
        // If construction throws, out_ stays null.
        out_.reset();
        out_ = std::make_unique<TDxOut>(format_,
                                        QueuedPump(&context_,
                                                   [this] {
                                                       // A pump can still be queued after out_ has been
                                                       // reset, hence the null check.
                                                       if (out_) out_->Pump();
                                                   }),
                                        blockBytes_, device, backend_);
        // Recorded only after construction succeeds, for use in the lost-device note.
        device_ = device;
        out_->OnDeviceError = [this](const std::string& text) {
            Later(&context_, [this, text] { Lost(text); });
        };
    }
    void Lost(const std::string& text) {
        const std::string device = device_;
        // The failed output is released before the retry. Without a fallback, out_ stays null and
        // Write does nothing.
        out_.reset();
        if (owner_.TakeFallback()) {
            try {
                Make("");
                owner_.Fallback(LostNote("Speaker", device));
                return;
            } catch (const std::exception&) {
            }
        }
        owner_.Error(text);
    }

    TSoundBackend& backend_;
    TSoundDevices& owner_;
    TACMWaveFormat format_;
    int blockBytes_;
    QObject context_;
    std::unique_ptr<TDxOut> out_;
    std::string device_;
};

class TCardLowDelayOut : public TPlaybackDevice {
  public:
    TCardLowDelayOut(TSoundBackend& backend, TSoundDevices& owner, TLowDelayPlayout& playout,
                     int rate)
        : backend_(backend), owner_(owner), playout_(playout), rate_(rate) {
        const std::string chosen = owner_.ChosenOutput();
        try {
            Make(chosen);
        } catch (const std::exception&) {
            if (chosen.empty()) throw;
            Make("");
            owner_.Fallback(MissingNote("Speaker", chosen));
        }
    }
    void Open(const TACMWaveFormat&) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    // Writes are ignored here; this output is built around playout_ instead.
    void Write(const std::int16_t*, int) override {}

  private:
    void Make(const std::string& device) {
        // Same order as TCardDxOut::Make: the old output is released first, and out_ stays null if
        // construction throws.
        out_.reset();
        out_ = std::make_unique<TLowDelayOut>(playout_, rate_,
                                              QueuedPump(&context_,
                                                         [this] {
                                                             if (out_) out_->Pump();
                                                         }),
                                              device, backend_);
        device_ = device;
        out_->OnDeviceError = [this](const std::string& text) {
            Later(&context_, [this, text] { Lost(text); });
        };
    }
    void Lost(const std::string& text) {
        const std::string device = device_;
        // The failed output is released, and it stays null if the fallback is refused or fails.
        out_.reset();
        if (owner_.TakeFallback()) {
            try {
                Make("");
                owner_.Fallback(LostNote("Speaker", device));
                return;
            } catch (const std::exception&) {
            }
        }
        owner_.Error(text);
    }

    TSoundBackend& backend_;
    TSoundDevices& owner_;
    TLowDelayPlayout& playout_;
    int rate_;
    QObject context_;
    std::unique_ptr<TLowDelayOut> out_;
    std::string device_;
};

}  // namespace

TSoundDevices::TSoundDevices(TSoundBackend& backend) : backend_(backend) {}

std::unique_ptr<TCaptureDevice> TSoundDevices::CreateCapture() {
    return std::make_unique<TCardCapture>(backend_, *this);
}

std::unique_ptr<TPlaybackDevice> TSoundDevices::CreateWaveOut() {
    return std::make_unique<TCardWaveOut>(backend_, *this);
}

std::unique_ptr<TPlaybackDevice> TSoundDevices::CreateDxOut(const TACMWaveFormat& format,
                                                            int blockBytes) {
    return std::make_unique<TCardDxOut>(backend_, *this, format, blockBytes);
}

std::unique_ptr<TPlaybackDevice> TSoundDevices::CreateLowDelayOut(TLowDelayPlayout& playout,
                                                                  int rate) {
    return std::make_unique<TCardLowDelayOut>(backend_, *this, playout, rate);
}

TDeviceFactory::TDeviceNames TSoundDevices::DeviceNames() {
    TDeviceNames names;
    try {
        // Devices without a name are skipped. Each device is sorted into inputs or outputs by its
        // direction.
        for (const auto& d : backend_.ListDevices()) {
            if (d.Name.empty()) continue;
            (d.Direction == TSoundDirection::Capture ? names.Inputs : names.Outputs)
                .push_back(d.Name);
        }
    } catch (const std::exception&) {
        // No sound system: only the default is offered.
    }
    // If listing throws, both lists come back empty.
    return names;
}

// Each call lists the backend's devices again; the result is not cached.
std::vector<std::string> TSoundDevices::InputDevices() { return DeviceNames().Inputs; }
std::vector<std::string> TSoundDevices::OutputDevices() { return DeviceNames().Outputs; }

void TSoundDevices::ChooseDevices(const std::string& input, const std::string& output) {
    // Only stored here. The adapters read these names the next time they open or are created, so
    // devices already open are not switched.
    input_ = input;
    output_ = output;
}

bool TSoundDevices::TakeFallback() {
    const auto now = std::chrono::steady_clock::now();
    while (!fallbacks_.empty() && now - fallbacks_.front() > FallbackWindow) fallbacks_.pop_front();
    if (static_cast<int>(fallbacks_.size()) >= MaxFallbacks) return false;
    // Only granted attempts are recorded, so refused ones do not extend the window.
    fallbacks_.push_back(now);
    return true;
}

void TSoundDevices::Fallback(const std::string& text) {
    // Does nothing when no handler is set. The same holds for Error below.
    if (OnDeviceFallback) OnDeviceFallback(text);
}

void TSoundDevices::Error(const std::string& text) {
    if (OnDeviceError) OnDeviceError(text);
}

}  // namespace orvane::ui
