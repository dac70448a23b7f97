#include "audio/device/SoundRoute.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "audio/CelpCodec.h"
#include "audio/device/TemporaryEchoTap.h"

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

TSoundRoute::TSoundRoute(TNotifier notifier, TSoundBackend& backend, bool background)
    : backend_(backend),
      notifier_(std::move(notifier)),
      in_(notifier_, backend),
      queue_(notifier_, backend) {
    in_.SetNumBuffers(4);
    queue_.SetNumBuffers(4);
    pipeline_.SetEchoReference(&echo_);
    TemporaryEchoTap.store(&echo_, std::memory_order_release);
    in_.SetPipeline(&pipeline_);
    in_.OnBufferFull = [this](TACMIn& in, const std::uint8_t* data, std::int32_t size) {
        if (!OnCaptured) return;
        // The device hands out plain bytes; the owner reads them as samples.
        captured_.resize(static_cast<std::size_t>(size) / 2);
        if (!captured_.empty()) std::memcpy(captured_.data(), data, captured_.size() * 2);
        TCapturedFrame frame;
        frame.Samples = captured_.data();
        frame.Count = static_cast<int>(captured_.size());
        frame.Level = static_cast<std::uint16_t>(std::max(in.FrameLevel(), 0));
        frame.Sent = in.FrameSent();
        OnCaptured(frame);
    };
    in_.OnDeviceError = [this](const std::string& text) {
        captureGone_ = true;
        captureLost_ = text;
    };
    queue_.OnDeviceError = [this](const std::string& text) {
        playbackGone_ = true;
        playbackLost_ = text;
    };
    if (background) thread_ = std::make_unique<TSoundThread>();
}

TSoundRoute::~TSoundRoute() {
    TEchoReference* mine = &echo_;
    TemporaryEchoTap.compare_exchange_strong(mine, nullptr);
    Stop();
    // The owner is going: the sound thread closes what was open and reports nothing more.
    closing_.store(true, std::memory_order_release);
    thread_.reset();
}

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

void TSoundRoute::ListDevices() {
    if (!thread_) {
        const TDeviceNames names = DeviceNames();
        if (OnDeviceNames) OnDeviceNames(names);
        return;
    }
    if (listing_) return;
    listing_ = true;
    thread_->Post([this] {
        TOutcome listed{TOutcome::TKind::Listed};
        listed.Names = DeviceNames();
        Report(std::move(listed));
        if (notifier_ && !closing_.load(std::memory_order_acquire)) notifier_();
    });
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
    TSetup setup;
    const auto bytes = static_cast<std::uint16_t>(session.BitsPerSample / 8);
    setup.Rate = session.SampleRate;
    setup.FrameBytes = session.FrameBytes;
    setup.Format = MakeWaveFormat(PcmFormatTag, 1, static_cast<std::uint32_t>(setup.Rate),
                                  static_cast<std::uint32_t>(setup.Rate) * bytes, bytes,
                                  static_cast<std::uint16_t>(session.BitsPerSample));
    setup.Input = input_;
    setup.Output = output_;
    setup.Capture = request.Capture;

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
    setup.Playout = playout_.get();
    setup.Kind = !request.Playback ? TPlaybackKind::None
                 : playout_        ? TPlaybackKind::LowDelay
                 : request.Ring    ? TPlaybackKind::Ring
                                   : TPlaybackKind::Queue;
    const std::uint64_t start = ++start_;
    current_.store(start, std::memory_order_release);
    wanted_ = setup;
    wantedLoop_ = &loop;
    devicesOpen_ = true;
    if (thread_) {
        RunDevices(start, [this, setup, start] {
            OpenDevices(setup, start);
            Report({TOutcome::TKind::Opened, start});
        });
        return;
    }
    try {
        OpenDevices(setup, start);
    } catch (...) {
        StartFailed();
        throw;
    }
    Wire();
}

void TSoundRoute::Wire() {
    if (!wantedLoop_ || wanted_.Kind == TPlaybackKind::None) return;
    kind_ = wanted_.Kind;
    // On the low-delay route the loop plays nothing: the device pulls the voices itself.
    wantedLoop_->SetPlayback(kind_ == TPlaybackKind::LowDelay ? nullptr : &loopOutput_);
    loop_ = wantedLoop_;
}

void TSoundRoute::StartFailed() {
    // The voices go back to the session; what opened stays open.
    if (session_) session_->SetVoiceFeed(nullptr);
    session_ = nullptr;
    playout_.reset();
    wantedLoop_ = nullptr;
}

void TSoundRoute::Stop() {
    // Whatever the sound thread still reports of the earlier Start is dropped.
    current_.store(++start_, std::memory_order_release);
    // The session's datagram thread stops feeding the playout before the playout goes.
    if (session_) session_->SetVoiceFeed(nullptr);
    session_ = nullptr;
    if (loop_) loop_->SetPlayback(nullptr);
    loop_ = nullptr;
    wantedLoop_ = nullptr;
    kind_ = TPlaybackKind::None;
    captureGone_ = playbackGone_ = false;
    if (!devicesOpen_ && thread_) {
        playout_.reset();
        return;
    }
    devicesOpen_ = false;
    // The device that pulls from the playout closes first.
    std::shared_ptr<TLowDelayPlayout> playout(std::move(playout_));
    RunDevices(start_, [this, playout]() mutable {
        CloseDevices();
        playout.reset();
    });
}

void TSoundRoute::RunDevices(std::uint64_t start, std::function<void()> job) {
    if (!thread_) {
        job();
        return;
    }
    ++posted_;
    thread_->Post([this, start, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            Report({TOutcome::TKind::Failed, start, {}, std::current_exception()});
        }
        {
            std::lock_guard g(outcomeLock_);
            ++finished_;
        }
        if (notifier_ && !closing_.load(std::memory_order_acquire)) notifier_();
    });
}

void TSoundRoute::Report(TOutcome outcome) {
    std::lock_guard g(outcomeLock_);
    outcomes_.push_back(std::move(outcome));
}

bool TSoundRoute::Busy() const {
    if (!thread_) return false;
    std::lock_guard g(outcomeLock_);
    return finished_ != posted_;
}

bool TSoundRoute::Settle(std::chrono::milliseconds limit) {
    return !thread_ || thread_->Settle(limit);
}

bool TSoundRoute::Stale(std::uint64_t start) const {
    return thread_ && current_.load(std::memory_order_acquire) != start;
}

bool TSoundRoute::TakeOutcomes(std::exception_ptr& failure) {
    std::vector<TOutcome> outcomes;
    bool busy;
    {
        std::lock_guard g(outcomeLock_);
        outcomes.swap(outcomes_);
        busy = finished_ != posted_;
    }
    for (TOutcome& o : outcomes) {
        if (o.Kind == TOutcome::TKind::Listed) {
            listing_ = false;
            if (OnDeviceNames) OnDeviceNames(o.Names);
            continue;
        }
        // A report may have stopped the route: what follows of that Start is stale.
        if (o.Start != start_) continue;
        switch (o.Kind) {
            case TOutcome::TKind::Fallback:
                if (OnDeviceFallback) OnDeviceFallback(o.Text);
                break;
            case TOutcome::TKind::Error:
                if (OnDeviceError) OnDeviceError(o.Text);
                break;
            case TOutcome::TKind::Opened:
                Wire();
                break;
            case TOutcome::TKind::Failed:
                StartFailed();
                if (!failure) failure = o.Failure;
                break;
            case TOutcome::TKind::Listed:
                break;
        }
    }
    return !busy;
}

bool TSoundRoute::PlaybackOpen() const {
    if (Busy()) return false;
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
    // While the sound thread holds the devices they are left alone; its end pumps again.
    if (thread_ && !TakeOutcomes(failure)) {
        if (failure) std::rethrow_exception(failure);
        return;
    }
    try {
        in_.Pump();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    queue_.Pump();
    if (ring_) ring_->Pump();
    if (lowDelay_) lowDelay_->Pump();
    HandleLosses();
    if (failure) std::rethrow_exception(failure);
}

void TSoundRoute::TLoopOutput::Play(const std::int16_t* samples, int byteCount, int) {
    if (route_.Busy()) return;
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

void TSoundRoute::OpenDevices(const TSetup& setup, std::uint64_t start) {
    // Stopped before the sound thread came to it: nothing to open.
    if (Stale(start)) return;
    setup_ = setup;
    if (setup.Capture) {
        in_.SetBufferSize(static_cast<std::uint32_t>(setup.FrameBytes));
        // On the low-delay route a frame is sent within a short period of its last sample.
        in_.SetPeriod(setup.Playout ? LowDelayCapturePeriod : 0.0);
        OpenCapture(start);
    }
    switch (setup.Kind) {
        case TPlaybackKind::LowDelay:
            OpenChosen(Speaker, setup.Output, start,
                       [this](const std::string& d) { MakeLowDelay(d); });
            break;
        case TPlaybackKind::Ring:
            OpenChosen(Speaker, setup.Output, start, [this](const std::string& d) { MakeRing(d); });
            break;
        case TPlaybackKind::Queue:
            OpenQueue(start);
            break;
        case TPlaybackKind::None:
            break;
    }
}

void TSoundRoute::CloseDevices() {
    lowDelay_.reset();
    ring_.reset();
    in_.Close();
    queue_.Close();
}

void TSoundRoute::OpenCapture(std::uint64_t start) {
    OpenChosen(Microphone, setup_.Input, start, [this](const std::string& d) {
        in_.SetDeviceName(d);
        in_.Open(setup_.Format);
    });
}

void TSoundRoute::OpenQueue(std::uint64_t start) {
    OpenChosen(Speaker, setup_.Output, start, [this](const std::string& d) {
        queue_.SetDeviceName(d);
        queue_.Open(setup_.Format);
    });
}

void TSoundRoute::MakeRing(const std::string& device) {
    ring_.reset();
    ring_ = std::make_unique<TDxOut>(setup_.Format, notifier_, setup_.FrameBytes, device, backend_);
    ringDevice_ = device;
    ring_->OnDeviceError = [this](const std::string& text) {
        playbackGone_ = true;
        playbackLost_ = text;
    };
}

void TSoundRoute::MakeLowDelay(const std::string& device) {
    lowDelay_.reset();
    lowDelay_ =
        std::make_unique<TLowDelayOut>(*setup_.Playout, setup_.Rate, notifier_, device, backend_);
    lowDelayDevice_ = device;
    lowDelay_->OnDeviceError = [this](const std::string& text) {
        playbackGone_ = true;
        playbackLost_ = text;
    };
}

void TSoundRoute::OpenChosen(const char* what, const std::string& chosen, std::uint64_t start,
                             const std::function<void(const std::string&)>& open) {
    try {
        open(chosen);
    } catch (const std::exception&) {
        if (chosen.empty()) throw;
        open("");
        Fallback(MissingNote(what, chosen), start);
    }
}

void TSoundRoute::HandleLosses() {
    if (captureGone_) {
        captureGone_ = false;
        const bool replace = !in_.Active() && TakeFallback();
        RunDevices(start_, [this, replace, lost = captureLost_, start = start_] {
            ReplaceCapture(replace, lost, start);
        });
    }
    if (playbackGone_) {
        playbackGone_ = false;
        const bool replace = kind_ != TPlaybackKind::None && TakeFallback();
        RunDevices(start_, [this, replace, kind = kind_, lost = playbackLost_, start = start_] {
            ReplacePlayback(replace, kind, lost, start);
        });
    }
}

void TSoundRoute::ReplaceCapture(bool replace, const std::string& lost, std::uint64_t start) {
    if (Stale(start)) return;
    const std::string device = in_.DeviceName();
    bool replaced = false;
    if (replace) {
        try {
            in_.SetDeviceName("");
            in_.Open(setup_.Format);
            replaced = true;
            Fallback(LostNote(Microphone, device), start);
        } catch (const std::exception&) {
        }
    }
    if (!replaced) Error(lost, start);
}

void TSoundRoute::ReplacePlayback(bool replace, TPlaybackKind kind, const std::string& lost,
                                  std::uint64_t start) {
    if (Stale(start)) return;
    bool replaced = false;
    std::string device;
    if (kind == TPlaybackKind::Queue) device = queue_.DeviceName();
    if (kind == TPlaybackKind::Ring) device = ringDevice_;
    if (kind == TPlaybackKind::LowDelay) device = lowDelayDevice_;
    // The lost device goes before another one opens.
    ring_.reset();
    lowDelay_.reset();
    if (replace) {
        try {
            if (kind == TPlaybackKind::Queue) {
                queue_.SetDeviceName("");
                queue_.Open(setup_.Format);
            } else if (kind == TPlaybackKind::Ring) {
                MakeRing("");
            } else {
                MakeLowDelay("");
            }
            replaced = true;
            Fallback(LostNote(Speaker, device), start);
        } catch (const std::exception&) {
        }
    }
    if (!replaced) Error(lost, start);
}

bool TSoundRoute::TakeFallback() {
    const auto now = std::chrono::steady_clock::now();
    while (!fallbacks_.empty() && now - fallbacks_.front() > FallbackWindow) fallbacks_.pop_front();
    if (static_cast<int>(fallbacks_.size()) >= MaxFallbacks) return false;
    fallbacks_.push_back(now);
    return true;
}

void TSoundRoute::Fallback(const std::string& text, std::uint64_t start) {
    if (thread_)
        Report({TOutcome::TKind::Fallback, start, text});
    else if (OnDeviceFallback)
        OnDeviceFallback(text);
}

void TSoundRoute::Error(const std::string& text, std::uint64_t start) {
    if (thread_)
        Report({TOutcome::TKind::Error, start, text});
    else if (OnDeviceError)
        OnDeviceError(text);
}

}  // namespace orvane
