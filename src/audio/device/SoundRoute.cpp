#include "audio/device/SoundRoute.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "audio/CelpCodec.h"
#include "audio/SoundTexts.h"
#include "audio/WaveFormat.h"

namespace orvane {
namespace {

// How often a speaker left open for the owner's sounds asks whether they have ended.
constexpr std::uint64_t LingerCheckSamples = TOutputMixer::Rate / 10;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string LostNote(TSoundText what, const std::string& device) {
    return std::string(SoundText(what)) + (device.empty() ? std::string() : " " + Quoted(device)) +
           std::string(SoundText(TSoundText::GoneNote));
}

std::string MissingNote(TSoundText what, const std::string& device) {
    return std::string(SoundText(what)) + " " + Quoted(device) +
           std::string(SoundText(TSoundText::MissingNote));
}

// What sets the playback kinds apart at the device: how the output buffers, and the steps its
// errors name.
struct TKindTraits {
    TOutputStream::TTiming Timing;
    TSoundText OpenStep, LostStep;
};

TKindTraits Traits(TPlaybackKind kind) {
    switch (kind) {
        case TPlaybackKind::Ring:
            // The ring is written just ahead of the play cursor.
            return {{true, 0.0}, TSoundText::RingCreate, TSoundText::RingDevice};
        case TPlaybackKind::LowDelay:
            return {{true, TSoundRoute::LowDelayPlaybackPeriod},
                    TSoundText::LowDelayOpen,
                    TSoundText::LowDelayDevice};
        case TPlaybackKind::None:
        case TPlaybackKind::Queue:
            break;
    }
    return {{false, 0.0}, TSoundText::QueueOpen, TSoundText::QueueDevice};
}

// The capture device takes the session's 16-bit mono PCM.
TACMWaveFormat CaptureFormat(int rate) {
    const auto r = static_cast<std::uint32_t>(rate);
    return MakeWaveFormat(PcmFormatTag, 1, r, r * 2, 2, 16);
}

[[noreturn]] void RaiseOpenError(TPlaybackKind kind, TDeviceError error) {
    const std::string text = DeviceErrorMessage(SoundText(Traits(kind).OpenStep).data(), error);
    if (kind == TPlaybackKind::Ring) throw ESoundRing(text);
    if (kind == TPlaybackKind::LowDelay) throw ELowDelayOut(text);
    throw EACMOut(text);
}

}  // namespace

TSoundRoute::TSoundRoute(TNotifier notifier, TSoundBackend& backend, bool background)
    : backend_(backend), notifier_(std::move(notifier)), in_(notifier_, backend) {
    mixer_.SetReference(&reference_);
    in_.SetNumBuffers(4);
    queue_.SetNumBuffers(4);
    pipeline_.SetEchoReference(&reference_);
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
    if (background) thread_ = std::make_unique<TSoundThread>();
}

TSoundRoute::~TSoundRoute() {
    KeepOutputOpen = nullptr;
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

void TSoundRoute::Restart(const TRouteRequest& request) {
    if (!Running()) return;
    TClient& session = *running_.Session;
    TVoiceLoop& loop = *running_.Loop;
    Start(session, loop, request);
}

void TSoundRoute::Start(TClient& session, TVoiceLoop& loop, const TRouteRequest& asked) {
    const TRouteRequest request = asked;  // may be the running one's, which Stop clears
    Stop();
    // The devices open anew; a speaker left open for the owner's sounds is replaced.
    lingering_ = false;
    running_ = {&session, &loop, request};
    TSetup setup;
    setup.Rate = session.SampleRate;
    setup.FrameBytes = session.FrameBytes;
    setup.Input = input_;
    setup.Output = output_;
    setup.Capture = request.Capture;

    // The low-delay route needs a session that hands its voices over (the loopback does not);
    // it is settled first, as the capture period follows it.
    if (request.Playback && request.LowDelay) {
        auto playout = std::make_unique<TLowDelayPlayout>(MakeCelpFrameDecoder);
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
    mixer_.SetMuted(loop.SpeakerMuted);
    frameSamples_ = std::max(setup.FrameBytes / 2, 1);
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
    ArmDue(frameSamples_ + frameSamples_ / 2);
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
    running_ = {};
    nextDue_ = UINT64_MAX;
    // The session's datagram thread stops feeding the playout before the playout goes.
    if (session_) session_->SetVoiceFeed(nullptr);
    session_ = nullptr;
    if (loop_) loop_->SetPlayback(nullptr);
    loop_ = nullptr;
    wantedLoop_ = nullptr;
    kind_ = TPlaybackKind::None;
    captureGone_ = playbackGone_ = false;
    // Stopped already, the speaker left open for the owner's sounds: it stays so.
    if (lingering_ && KeepOutputOpen) return;
    if (!devicesOpen_ && thread_) {
        playout_.reset();
        return;
    }
    // The owner's own sounds (one may be asked for right after this) keep the speaker open
    // while they play: the output callback wakes the owner, whose Pump closes it when done.
    if (KeepOutputOpen && !Busy() && speaker_ && !speaker_->Lost()) {
        lingering_ = true;
        lingerEnd_ = std::chrono::steady_clock::now() + MaxLinger;
        speaker_->WakeAt(mixer_.Clock() + LingerCheckSamples);
        std::shared_ptr<TLowDelayPlayout> playout(std::move(playout_));
        RunDevices(start_, [this, playout]() mutable {
            CloseAllButSpeaker();
            playout.reset();
        });
        return;
    }
    lingering_ = false;
    devicesOpen_ = false;
    // The output that pulls from the playout closes first.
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
    return kind_ != TPlaybackKind::None && (speaker_ != nullptr || playbackGone_);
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
    if (speaker_) {
        speaker_->Rearm();
        if (speaker_->Lost() && !playbackGone_ && !lingering_) {
            playbackGone_ = true;
            playbackLost_ = DeviceErrorMessage(SoundText(Traits(setup_.Kind).LostStep).data(),
                                               TDeviceFault::NoDevice);
        }
    }
    try {
        PlayDue();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    HandleLosses();
    if (lingering_) EndLinger();
    if (failure) std::rethrow_exception(failure);
}

void TSoundRoute::EndLinger() {
    if (Busy()) return;
    const bool more = speaker_ && !speaker_->Lost() && KeepOutputOpen && KeepOutputOpen() &&
                      std::chrono::steady_clock::now() < lingerEnd_;
    if (more) {
        speaker_->WakeAt(mixer_.Clock() + LingerCheckSamples);
        return;
    }
    lingering_ = false;
    devicesOpen_ = false;
    RunDevices(start_, [this] { CloseDevices(); });
}

void TSoundRoute::ArmDue(std::uint64_t after) {
    nextDue_ = mixer_.Clock() + after;
    if (speaker_) speaker_->WakeAt(nextDue_);
}

void TSoundRoute::PlayDue() {
    if (!loop_ || !sink_ || !speaker_ || !in_.Active() || playbackGone_) return;
    if (mixer_.Clock() < nextDue_) return;
    if (OnFrameDue)
        OnFrameDue();
    else
        loop_->FrameArrived(nullptr, 0);
    // The report may have stopped the route or ended the session.
    if (loop_) ArmDue(static_cast<std::uint64_t>(frameSamples_));
}

void TSoundRoute::TLoopOutput::Play(const std::int16_t* samples, int byteCount, int frameBytes) {
    if (route_.Busy() || !route_.sink_) return;
    route_.sink_->Play(samples, byteCount, frameBytes);
    // A frame came from the loop: the next one is due on the output's clock only if the
    // microphone misses its turn by half a frame.
    route_.ArmDue(static_cast<std::uint64_t>(route_.frameSamples_ + route_.frameSamples_ / 2));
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
    if (setup.Kind == TPlaybackKind::None) return;
    OpenVoices();
    OpenChosen(TSoundText::Speaker, setup.Output, start,
               [this](const std::string& d) { OpenOutput(d); });
}

void TSoundRoute::CloseDevices() {
    speaker_.reset();
    CloseAllButSpeaker();
}

void TSoundRoute::CloseAllButSpeaker() {
    if (voices_) mixer_.Remove(*voices_);
    voices_ = nullptr;
    sink_ = nullptr;
    ring_.reset();
    in_.Close();
    queue_.Close();
}

void TSoundRoute::OpenCapture(std::uint64_t start) {
    OpenChosen(TSoundText::Microphone, setup_.Input, start, [this](const std::string& d) {
        in_.SetDeviceName(d);
        in_.Open(CaptureFormat(setup_.Rate));
    });
}

void TSoundRoute::OpenVoices() {
    switch (setup_.Kind) {
        case TPlaybackKind::Queue:
            queue_.Open(setup_.Rate);
            voices_ = &queue_.Source();
            sink_ = &queue_;
            break;
        case TPlaybackKind::Ring:
            ring_ = std::make_unique<TDxOut>(setup_.Rate, setup_.FrameBytes);
            voices_ = &ring_->Ring();
            sink_ = ring_.get();
            break;
        case TPlaybackKind::LowDelay:
            voices_ = setup_.Playout;
            break;
        case TPlaybackKind::None:
            return;
    }
    if (voices_) mixer_.Add(*voices_);
}

void TSoundRoute::OpenOutput(const std::string& device) {
    speaker_.reset();
    if (const TDeviceError r = TOutputStream::Open(backend_, device, Traits(setup_.Kind).Timing,
                                                   mixer_, notifier_, speaker_))
        RaiseOpenError(setup_.Kind, r);
}

void TSoundRoute::OpenChosen(TSoundText what, const std::string& chosen, std::uint64_t start,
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
            in_.Open(CaptureFormat(setup_.Rate));
            replaced = true;
            Fallback(LostNote(TSoundText::Microphone, device), start);
        } catch (const std::exception&) {
        }
    }
    if (!replaced) Error(lost, start);
}

void TSoundRoute::ReplacePlayback(bool replace, TPlaybackKind, const std::string& lost,
                                  std::uint64_t start) {
    if (Stale(start)) return;
    bool replaced = false;
    const std::string device = speaker_ ? speaker_->DeviceName() : std::string();
    // The lost device goes before another one opens; the voices stay in the mixer.
    speaker_.reset();
    if (replace) {
        try {
            OpenOutput("");
            replaced = true;
            Fallback(LostNote(TSoundText::Speaker, device), start);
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
