#include "audio/device/SoundRoute.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "audio/CelpCodec.h"

namespace orvane {
namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string LostNote(const char* what, const std::string& device) {
    return std::string(what) + (device.empty() ? std::string() : " " + Quoted(device)) +
           " is gone: using the default device";
}

std::string MissingNote(const char* what, const std::string& device) {
    return std::string(what) + " " + Quoted(device) + " is not there: using the default device";
}

constexpr const char* Microphone = "Microphone";
constexpr const char* Speaker = "Speaker";

}  // namespace

TSoundRoute::TSoundRoute(TNotifier notifier, TSoundBackend& backend)
    : backend_(backend),
      notifier_(std::move(notifier)),
      in_(notifier_, backend),
      queue_(notifier_, backend) {
    in_.SetNumBuffers(4);
    queue_.SetNumBuffers(4);
    in_.OnBufferFull = [this](TACMIn&, const std::uint8_t* data, std::int32_t size) {
        if (!OnCaptured) return;
        // The device hands out plain bytes; the owner reads them as samples.
        captured_.resize(static_cast<std::size_t>(size) / 2);
        if (!captured_.empty()) std::memcpy(captured_.data(), data, captured_.size() * 2);
        OnCaptured(captured_.data(), static_cast<int>(captured_.size() * 2));
    };
    in_.OnDeviceError = [this](const std::string& text) {
        captureGone_ = true;
        captureLost_ = text;
    };
    queue_.OnDeviceError = [this](const std::string& text) {
        playbackGone_ = true;
        playbackLost_ = text;
    };
}

TSoundRoute::~TSoundRoute() { Stop(); }

TSoundRoute::TDeviceNames TSoundRoute::DeviceNames() {
    TDeviceNames names;
    try {
        for (const auto& d : backend_.ListDevices()) {
            if (d.Name.empty()) continue;
            (d.Direction == TSoundDirection::Capture ? names.Inputs : names.Outputs)
                .push_back({d.Description.empty() ? d.Name : d.Description, d.Name});
        }
    } catch (const std::exception&) {
        // No sound system: only the default is offered.
    }
    return names;
}

void TSoundRoute::ChooseDevices(const std::string& input, const std::string& output) {
    input_ = input;
    output_ = output;
}

std::vector<TSoundRoute::TDeviceEntry> TSoundRoute::OfferedDevices(
    const std::vector<TDeviceEntry>& devices, const std::string& chosen, bool listed) {
    std::vector<TDeviceEntry> entries{{"Default", ""}};
    bool chosenListed = chosen.empty();
    for (const auto& d : devices) {
        if (d.Name == "default" && chosen != d.Name) continue;
        // Two devices that describe themselves alike (two headsets of one make) are told apart
        // by their names.
        const bool twin = std::count_if(devices.begin(), devices.end(), [&](const TDeviceEntry& o) {
                              return o.Label == d.Label;
                          }) > 1;
        entries.push_back({twin ? d.Label + " (" + d.Name + ")" : d.Label, d.Name});
        chosenListed = chosenListed || d.Name == chosen;
    }
    if (!chosenListed) entries.push_back({chosen + (listed ? " (not present)" : ""), chosen});
    return entries;
}

void TSoundRoute::Start(TClient& session, TVoiceLoop& loop, const TRouteRequest& request) {
    Stop();
    const auto bytes = static_cast<std::uint16_t>(session.BitsPerSample / 8);
    rate_ = session.SampleRate;
    frameBytes_ = session.FrameBytes;
    format_ = MakeWaveFormat(PcmFormatTag, 1, static_cast<std::uint32_t>(rate_),
                             static_cast<std::uint32_t>(rate_) * bytes, bytes,
                             static_cast<std::uint16_t>(session.BitsPerSample));

    // The low-delay route needs a session that hands its voices over (the loopback does not);
    // it is settled first, as the capture period follows it.
    if (request.Playback && request.LowDelay) {
        auto playout = std::make_unique<TLowDelayPlayout>(MakeCelpFrameDecoder);
        playout->SetMuted(loop.SpeakerMuted);
        if (session.SetVoiceFeed(playout.get())) {
            playout_ = std::move(playout);
            session_ = &session;
        }
    }
    try {
        if (request.Capture) {
            in_.SetBufferSize(static_cast<std::uint32_t>(frameBytes_));
            // On the low-delay route a frame is sent within a short period of its last sample.
            in_.SetPeriod(playout_ ? LowDelayCapturePeriod : 0.0);
            OpenCapture();
        }
        if (playout_) {
            OpenChosen(Speaker, output_, [this](const std::string& d) { MakeLowDelay(d); });
            kind_ = TPlaybackKind::LowDelay;
            // The loop plays nothing: the device pulls the voices itself.
            loop.SetPlayback(nullptr);
            loop_ = &loop;
            return;
        }
    } catch (...) {
        // The voices go back to the session; what opened stays open.
        if (session_) session_->SetVoiceFeed(nullptr);
        session_ = nullptr;
        playout_.reset();
        throw;
    }
    if (!request.Playback) return;
    if (request.Ring) {
        OpenChosen(Speaker, output_, [this](const std::string& d) { MakeRing(d); });
        kind_ = TPlaybackKind::Ring;
    } else {
        OpenQueue();
        kind_ = TPlaybackKind::Queue;
    }
    loop.SetPlayback(&loopOutput_);
    loop_ = &loop;
}

void TSoundRoute::Stop() {
    // The session's datagram thread stops feeding the playout before the playout goes.
    if (session_) session_->SetVoiceFeed(nullptr);
    session_ = nullptr;
    if (loop_) loop_->SetPlayback(nullptr);
    loop_ = nullptr;
    kind_ = TPlaybackKind::None;
    lowDelay_.reset();
    playout_.reset();
    ring_.reset();
    in_.Close();
    queue_.Close();
    captureGone_ = playbackGone_ = false;
}

bool TSoundRoute::PlaybackOpen() const {
    switch (kind_) {
        case TPlaybackKind::None:
            return false;
        case TPlaybackKind::Queue:
            return queue_.Active() || playbackGone_;
        case TPlaybackKind::Ring:
            return ring_ != nullptr || playbackGone_;
        case TPlaybackKind::LowDelay:
            return lowDelay_ != nullptr || playbackGone_;
    }
    return false;
}

void TSoundRoute::SetSpeakerMuted(bool muted) {
    if (playout_) playout_->SetMuted(muted);
}

void TSoundRoute::Pump() {
    std::exception_ptr failure;
    try {
        in_.Pump();
    } catch (...) {
        failure = std::current_exception();
    }
    queue_.Pump();
    if (ring_) ring_->Pump();
    if (lowDelay_) lowDelay_->Pump();
    HandleLosses();
    if (failure) std::rethrow_exception(failure);
}

void TSoundRoute::TLoopOutput::Play(const std::int16_t* samples, int byteCount, int) {
    // The ring is written every frame (0 bytes: it fills silence); the queue only takes sound.
    switch (route_.kind_) {
        case TPlaybackKind::Ring:
            if (route_.ring_)
                route_.ring_->Write(samples,
                                    byteCount > 0 ? static_cast<std::uint32_t>(byteCount) : 0);
            break;
        case TPlaybackKind::Queue:
            if (byteCount > 0) route_.queue_.Write(samples, static_cast<std::uint32_t>(byteCount));
            break;
        case TPlaybackKind::None:
        case TPlaybackKind::LowDelay:
            break;
    }
}

void TSoundRoute::OpenCapture() {
    OpenChosen(Microphone, input_, [this](const std::string& d) {
        in_.SetDeviceName(d);
        in_.Open(format_);
    });
}

void TSoundRoute::OpenQueue() {
    OpenChosen(Speaker, output_, [this](const std::string& d) {
        queue_.SetDeviceName(d);
        queue_.Open(format_);
    });
}

void TSoundRoute::MakeRing(const std::string& device) {
    ring_.reset();
    ring_ = std::make_unique<TDxOut>(format_, notifier_, frameBytes_, device, backend_);
    ringDevice_ = device;
    ring_->OnDeviceError = [this](const std::string& text) {
        playbackGone_ = true;
        playbackLost_ = text;
    };
}

void TSoundRoute::MakeLowDelay(const std::string& device) {
    lowDelay_.reset();
    lowDelay_ = std::make_unique<TLowDelayOut>(*playout_, rate_, notifier_, device, backend_);
    lowDelayDevice_ = device;
    lowDelay_->OnDeviceError = [this](const std::string& text) {
        playbackGone_ = true;
        playbackLost_ = text;
    };
}

void TSoundRoute::OpenChosen(const char* what, const std::string& chosen,
                             const std::function<void(const std::string&)>& open) {
    try {
        open(chosen);
    } catch (const std::exception&) {
        if (chosen.empty()) throw;
        open("");
        Fallback(MissingNote(what, chosen));
    }
}

void TSoundRoute::HandleLosses() {
    if (captureGone_) {
        captureGone_ = false;
        const std::string device = in_.DeviceName();
        bool replaced = false;
        if (!in_.Active() && TakeFallback()) {
            try {
                in_.SetDeviceName("");
                in_.Open(format_);
                replaced = true;
                Fallback(LostNote(Microphone, device));
            } catch (const std::exception&) {
            }
        }
        if (!replaced) Error(captureLost_);
    }
    if (playbackGone_) {
        playbackGone_ = false;
        bool replaced = false;
        std::string device;
        if (kind_ == TPlaybackKind::Queue) device = queue_.DeviceName();
        if (kind_ == TPlaybackKind::Ring) device = ringDevice_;
        if (kind_ == TPlaybackKind::LowDelay) device = lowDelayDevice_;
        // The lost device goes before another one opens.
        ring_.reset();
        lowDelay_.reset();
        if (kind_ != TPlaybackKind::None && TakeFallback()) {
            try {
                if (kind_ == TPlaybackKind::Queue) {
                    queue_.SetDeviceName("");
                    queue_.Open(format_);
                } else if (kind_ == TPlaybackKind::Ring) {
                    MakeRing("");
                } else {
                    MakeLowDelay("");
                }
                replaced = true;
                Fallback(LostNote(Speaker, device));
            } catch (const std::exception&) {
            }
        }
        if (!replaced) Error(playbackLost_);
    }
}

bool TSoundRoute::TakeFallback() {
    const auto now = std::chrono::steady_clock::now();
    while (!fallbacks_.empty() && now - fallbacks_.front() > FallbackWindow) fallbacks_.pop_front();
    if (static_cast<int>(fallbacks_.size()) >= MaxFallbacks) return false;
    fallbacks_.push_back(now);
    return true;
}

void TSoundRoute::Fallback(const std::string& text) {
    if (OnDeviceFallback) OnDeviceFallback(text);
}

void TSoundRoute::Error(const std::string& text) {
    if (OnDeviceError) OnDeviceError(text);
}

}  // namespace orvane
