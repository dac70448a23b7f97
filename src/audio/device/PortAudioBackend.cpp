#include "audio/device/PortAudioBackend.h"

#include <fcntl.h>
#include <portaudio.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvane {

// One PortAudio stream. PortAudio calls Callback on its audio thread and Finished when the
// stream ends; an end that nobody asked for means the device is gone.
class TPortAudioStream : public TSoundStream {
  public:
    TPortAudioStream(TPortAudioBackend& backend, TSoundDirection direction,
                     TStreamCallback& callback)
        : backend_(backend), direction_(direction), callback_(callback) {}

    ~TPortAudioStream() override {
        if (!owned_) return;
        std::lock_guard lock(backend_.mutex_);
        stopping_.store(true, std::memory_order_release);
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        backend_.Release();
    }

    TDeviceError Start() override {
        std::lock_guard lock(backend_.mutex_);
        return TPortAudioBackend::Result(Pa_StartStream(stream_));
    }

    static int Callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* timing, PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<TPortAudioStream*>(user);
        // PortAudio's own thread: a name makes its share visible in per-thread CPU figures.
        if (!self->named_) {
            self->named_ = true;
            pthread_setname_np(pthread_self(), self->direction_ == TSoundDirection::Capture
                                                   ? "sound-in"
                                                   : "sound-out");
        }
        // PortAudio's times are on a clock of its own; what counts is how far from now the
        // device records or plays this period. A device that gives no times counts as prompt.
        const bool capture = self->direction_ == TSoundDirection::Capture;
        double offset = 0.0;
        if (timing && timing->currentTime > 0.0)
            offset = capture ? timing->inputBufferAdcTime - timing->currentTime
                             : timing->outputBufferDacTime - timing->currentTime;
        const TSoundClock::time_point time =
            TSoundClock::now() + std::chrono::duration_cast<TSoundClock::duration>(
                                     std::chrono::duration<double>(offset));
        if (capture)
            self->callback_.Process(static_cast<const std::int16_t*>(input), nullptr, frames, time);
        else
            self->callback_.Process(nullptr, static_cast<std::int16_t*>(output), frames, time);
        return paContinue;
    }

    static void Finished(void* user) {
        auto* self = static_cast<TPortAudioStream*>(user);
        if (!self->stopping_.load(std::memory_order_acquire)) self->callback_.Failed();
    }

    PaStream* stream_ = nullptr;
    bool owned_ = false;

  private:
    TPortAudioBackend& backend_;
    TSoundDirection direction_;
    TStreamCallback& callback_;
    std::atomic<bool> stopping_{false};
    bool named_ = false;  // touched only by the stream's callback thread
};

TDeviceError TPortAudioBackend::Result(int paError) {
    switch (paError) {
        case paNoError:
            return {};
        case paInvalidDevice:
            return TDeviceFault::NoDevice;
        case paDeviceUnavailable:
            return TDeviceFault::Busy;
        case paInvalidSampleRate:
        case paInvalidChannelCount:
        case paSampleFormatNotSupported:
            return TDeviceFault::BadFormat;
        case paInsufficientMemory:
            return TDeviceFault::NoMemory;
        default:
            return {TDeviceFault::Library, paError};
    }
}

namespace {

// ORVANE_SOUND_DEBUG=1: the sound library's own messages and a line per opened stream.
bool SoundDebug() {
    const char* debug = std::getenv("ORVANE_SOUND_DEBUG");
    return debug && *debug;
}

// PortAudio probes every host API it knows at each initialisation; the ones not in use here
// (ALSA's unused plugin devices, JACK without a server) print their failures on stderr, lines
// that are not ours and would only puzzle a user. ORVANE_SOUND_DEBUG=1 lets them through.
PaError QuietInitialize() {
    static std::once_flag once;
    // Never let the probe start a JACK server behind the user's back.
    std::call_once(once, [] { setenv("JACK_NO_START_SERVER", "1", 0); });
    if (SoundDebug()) return Pa_Initialize();
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool redirected = saved >= 0 && null >= 0 && dup2(null, STDERR_FILENO) >= 0;
    const PaError e = Pa_Initialize();
    std::fflush(stderr);
    if (redirected) dup2(saved, STDERR_FILENO);
    if (saved >= 0) close(saved);
    if (null >= 0) close(null);
    return e;
}

}  // namespace

TDeviceError TPortAudioBackend::Acquire() {
    if (users_ == 0) {
        const PaError e = QuietInitialize();
        if (e != paNoError) return Result(e);
    }
    ++users_;
    return {};
}

void TPortAudioBackend::Release() {
    if (users_ > 0 && --users_ == 0) Pa_Terminate();
}

int TPortAudioBackend::Find(TSoundDirection direction, const std::string& device) {
    const bool capture = direction == TSoundDirection::Capture;
    if (device.empty()) return capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->hostApi != api || device != info->name) continue;
        if ((capture ? info->maxInputChannels : info->maxOutputChannels) > 0) return i;
    }
    return paNoDevice;
}

std::vector<TSoundDeviceInfo> TPortAudioBackend::ListDevices() {
    std::lock_guard lock(mutex_);
    std::vector<TSoundDeviceInfo> devices;
    if (Acquire()) return devices;
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->hostApi != api) continue;
        const int rate = static_cast<int>(info->defaultSampleRate);
        if (info->maxInputChannels > 0)
            devices.push_back(
                {info->name, TSoundDirection::Capture, rate, i == Pa_GetDefaultInputDevice()});
        if (info->maxOutputChannels > 0)
            devices.push_back(
                {info->name, TSoundDirection::Playback, rate, i == Pa_GetDefaultOutputDevice()});
    }
    Release();
    return devices;
}

TDeviceError TPortAudioBackend::DeviceRate(TSoundDirection direction, const std::string& device,
                                           int& rate) {
    std::lock_guard lock(mutex_);
    if (const TDeviceError r = Acquire()) return r;
    const int index = Find(direction, device);
    TDeviceError result = TDeviceFault::NoDevice;
    if (index >= 0) {
        rate = static_cast<int>(Pa_GetDeviceInfo(index)->defaultSampleRate);
        result = {};
    }
    Release();
    return result;
}

TDeviceError TPortAudioBackend::Open(TSoundDirection direction, const std::string& device, int rate,
                                     TStreamCallback& callback,
                                     std::unique_ptr<TSoundStream>& stream) {
    std::unique_lock lock(mutex_);
    if (const TDeviceError r = Acquire()) return r;
    const int index = Find(direction, device);
    if (index < 0) {
        Release();
        return TDeviceFault::NoDevice;
    }
    const bool capture = direction == TSoundDirection::Capture;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    // Voice moves in 240 ms frames and the block queue already holds several back against
    // jitter, so a device buffer of up to one frame adds little to the delay; its larger periods
    // keep the sound threads from waking up a hundred times a second (most of the client's CPU in a
    // busy room) and from starving on a loaded machine.
    params.suggestedLatency = capture ? std::max(CaptureLatency, info->defaultLowInputLatency)
                              : callback.ShortBuffer()
                                  ? info->defaultLowOutputLatency
                                  : std::max(PlaybackLatency, info->defaultLowOutputLatency);
    const PaStreamParameters* in = capture ? &params : nullptr;
    const PaStreamParameters* out = capture ? nullptr : &params;
    if (const PaError e = Pa_IsFormatSupported(in, out, rate); e != paFormatIsSupported) {
        Release();
        return Result(e);
    }
    auto opened = std::make_unique<TPortAudioStream>(*this, direction, callback);
    // Left to itself the host API splits that buffer into short periods and wakes its threads
    // (and the sound server's client thread) for each; half a frame per period wakes them a few
    // times per frame and delays a capture that is not aligned on frames by at most that much.
    const unsigned long period =
        callback.Period() > 0.0  ? static_cast<unsigned long>(callback.Period() * rate)
        : callback.ShortBuffer() ? paFramesPerBufferUnspecified
                                 : static_cast<unsigned long>(DevicePeriod * rate);
    const PaError e = Pa_OpenStream(&opened->stream_, in, out, rate, period, paNoFlag,
                                    &TPortAudioStream::Callback, opened.get());
    if (e != paNoError) {
        opened->stream_ = nullptr;
        Release();
        lock.unlock();
        return Result(e);
    }
    Pa_SetStreamFinishedCallback(opened->stream_, &TPortAudioStream::Finished);
    if (SoundDebug()) {
        const PaStreamInfo* si = Pa_GetStreamInfo(opened->stream_);
        std::fprintf(stderr, "%s stream on \"%s\": %d Hz, latency %.3f s, %lu frames a period\n",
                     capture ? "capture" : "playback", info->name, rate,
                     capture ? si->inputLatency : si->outputLatency, period);
    }
    // From here on the stream's destructor closes it and releases the library.
    opened->owned_ = true;
    lock.unlock();
    stream = std::move(opened);
    return {};
}

}  // namespace orvane
