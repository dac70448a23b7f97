#include "audio/device/PulseBackend.h"

#include <pulse/pulseaudio.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "audio/device/DeviceError.h"

namespace orvane {

namespace {

bool SoundDebug() {
    const char* debug = std::getenv("ORVANE_SOUND_DEBUG");
    return debug && *debug;
}

// What the desktop shows for our streams and uses to route them: a voice call goes to a
// headset and lowers the music.
pa_proplist* StreamProperties() {
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, "Orvane");
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, "orvane");
    pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, "orvane");
    pa_proplist_sets(p, PA_PROP_MEDIA_ROLE, "phone");
    return p;
}

TDeviceError ErrorResult(int error) {
    switch (error) {
        case PA_OK:
            return {};
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
            return TDeviceFault::NoDevice;
        case PA_ERR_BUSY:
        case PA_ERR_EXIST:
            return TDeviceFault::Busy;
        case PA_ERR_INVALID:
        case PA_ERR_NOTSUPPORTED:
            return TDeviceFault::BadFormat;
        default:
            return {TDeviceFault::Library, error};
    }
}

// One connection to the sound server with a threaded main loop of its own. All pa_* calls on
// the context and its streams happen with the loop's lock held or on the loop's thread.
class TPulseConnection {
  public:
    explicit TPulseConnection(const char* threadName) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        pa_threaded_mainloop_set_name(loop_, threadName);
        pa_proplist* props = StreamProperties();
        context_ =
            pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Orvane", props);
        pa_proplist_free(props);
    }

    ~TPulseConnection() {
        if (!loop_) return;
        if (context_) {
            Lock();
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            Unlock();
        }
        if (running_) pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    TPulseConnection(const TPulseConnection&) = delete;
    TPulseConnection& operator=(const TPulseConnection&) = delete;

    // Connects and waits until the server answers; false (Error says why) when it does not
    // within `limit`. Called without the lock; returns with it held on success.
    bool Connect(std::chrono::milliseconds limit) {
        if (!context_) return false;
        pa_context_set_state_callback(context_, &TPulseConnection::ContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        // The loop's thread inherits this mask: a write to a server that went away fails there
        // with EPIPE instead of ending the program.
        sigset_t pipe, saved;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &saved);
        const int started = pa_threaded_mainloop_start(loop_);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (started < 0) return false;
        running_ = true;
        Lock();
        const bool ready = WaitUntil(
            [this] {
                const pa_context_state_t s = pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            limit);
        const pa_context_state_t state = pa_context_get_state(context_);
        if (ready && state == PA_CONTEXT_READY) return true;
        // Still on its way: the server is there and has not answered.
        silent_ = PA_CONTEXT_IS_GOOD(state);
        Unlock();
        return false;
    }

    // After a failed Connect: the server took the connection but did not answer in time.
    bool Silent() const { return silent_; }

    // With the lock held: waits for `done`, at most `limit`.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        bool expired = false;
        TExpiry expiry{this, &expired};
        const pa_usec_t at =
            pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC;
        // The timer goes before the lock is given up, so it never fires after this returns.
        pa_time_event* timer =
            pa_context_rttime_new(context_, at, &TPulseConnection::Expired, &expiry);
        while (!done() && !expired) pa_threaded_mainloop_wait(loop_);
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        return done();
    }

    void Lock() { pa_threaded_mainloop_lock(loop_); }
    void Unlock() { pa_threaded_mainloop_unlock(loop_); }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }

    pa_context* Context() const { return context_; }
    int Error() const { return context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL; }

    // Called on the loop's thread when the connection fails after it was up.
    std::function<void()> OnLost;

  private:
    struct TExpiry {
        TPulseConnection* self;
        bool* expired;
    };

    static void ContextState(pa_context* c, void* user) {
        auto* self = static_cast<TPulseConnection*>(user);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && self->OnLost) self->OnLost();
        self->Signal();
    }

    static void Expired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        auto* e = static_cast<TExpiry*>(user);
        *e->expired = true;
        e->self->Signal();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
    bool silent_ = false;
};

}  // namespace

// One stream on its own connection. The loop's thread calls the write or read callback when
// the server wants data or has some; an end nobody asked for (the device or the server went
// away) is reported once.
class TPulseStream : public TSoundStream {
  public:
    TPulseStream(TSoundDirection direction, TStreamCallback& callback)
        : connection_(direction == TSoundDirection::Capture ? "sound-in" : "sound-out"),
          direction_(direction),
          callback_(callback) {}

    ~TPulseStream() override {
        stopping_.store(true, std::memory_order_release);
        // A hold on the loop's thread ends now, so that the lock below is given up soon.
        { std::lock_guard g(holdLock_); }
        holdWake_.notify_all();
        if (stream_) {
            connection_.Lock();
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            connection_.Unlock();
        }
    }

    TDeviceError Open(const std::string& device, int rate) {
        const bool capture = direction_ == TSoundDirection::Capture;
        const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate), 1};
        if (!pa_sample_spec_valid(&spec)) return TDeviceFault::BadFormat;
        rate_ = rate;
        connection_.OnLost = [this] { Lost(); };
        if (!connection_.Connect(TPulseBackend::ConnectLimit))
            return ErrorResult(connection_.Error() == PA_OK ? PA_ERR_TIMEOUT : connection_.Error());
        // The lock is held from here on.
        pa_proplist* props = StreamProperties();
        stream_ = pa_stream_new_with_proplist(
            connection_.Context(), capture ? "Microphone" : "Voices", &spec, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) {
            const int error = connection_.Error();
            connection_.Unlock();
            return ErrorResult(error);
        }
        pa_stream_set_state_callback(stream_, &TPulseStream::State, this);
        if (capture)
            pa_stream_set_read_callback(stream_, &TPulseStream::Read, this);
        else
            pa_stream_set_write_callback(stream_, &TPulseStream::Write, this);

        const auto sizes = TPulseBackend::BufferSizes(direction_, rate, callback_);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = capture ? static_cast<std::uint32_t>(-1) : sizes.Target;
        // A queue of blocks plays once it holds a period (after a gap between blocks too); a
        // stream written just ahead of the device waits for a full buffer.
        short_ = callback_.ShortBuffer() || callback_.Period() > 0.0;
        request_ = sizes.Request;
        attr.prebuf = capture || short_ ? static_cast<std::uint32_t>(-1) : sizes.Request;
        attr.minreq = capture ? static_cast<std::uint32_t>(-1) : sizes.Request;
        attr.fragsize = capture ? sizes.Fragment : static_cast<std::uint32_t>(-1);
        // A stream on a named device stays there and fails when the device goes, so the owner
        // can fall back and say so; one on the default follows the desktop's default.
        // The server's timing, kept up to date, gives each period its time (see Stamp).
        int flags = PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
        if (!device.empty()) flags |= PA_STREAM_DONT_MOVE;
        const char* name = device.empty() ? nullptr : device.c_str();
        const int e = capture ? pa_stream_connect_record(stream_, name, &attr,
                                                         static_cast<pa_stream_flags_t>(flags))
                              : pa_stream_connect_playback(stream_, name, &attr,
                                                           static_cast<pa_stream_flags_t>(flags),
                                                           nullptr, nullptr);
        TDeviceError result;
        if (e < 0) {
            result = ErrorResult(connection_.Error());
        } else if (!connection_.WaitUntil(
                       [this] {
                           const pa_stream_state_t s = pa_stream_get_state(stream_);
                           return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                       },
                       TPulseBackend::ConnectLimit)) {
            result = ErrorResult(PA_ERR_TIMEOUT);
        } else if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            result = ErrorResult(connection_.Error());
            if (!result) result = TDeviceFault::NoDevice;
        }
        if (!result) {
            open_ = true;
            if (SoundDebug()) {
                const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_);
                std::fprintf(stderr,
                             "%s stream on \"%s\" (PulseAudio): %d Hz, %s %u bytes, request %u "
                             "bytes\n",
                             capture ? "capture" : "playback", pa_stream_get_device_name(stream_),
                             rate, capture ? "fragment" : "target",
                             capture ? a->fragsize : a->tlength, capture ? a->fragsize : a->minreq);
            }
        }
        connection_.Unlock();
        return result;
    }

    TDeviceError Start() override {
        connection_.Lock();
        TDeviceError result = TDeviceFault::NoDevice;
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            started_ = true;
            // The server asked for data while the stream was corked; that request is answered
            // on the loop's thread once the stream runs (by then the owner has usually queued
            // more than its first block), and the server waits for a full buffer before it
            // plays.
            if (pa_operation* op = pa_stream_cork(stream_, 0, &TPulseStream::Uncorked, this)) {
                pa_operation_unref(op);
                result = {};
            } else {
                result = ErrorResult(connection_.Error());
            }
        }
        connection_.Unlock();
        return result;
    }

  private:
    static void State(pa_stream* s, void* user) {
        auto* self = static_cast<TPulseStream*>(user);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->Lost();
        self->connection_.Signal();
    }

    static void Uncorked(pa_stream* s, int, void* user) {
        auto* self = static_cast<TPulseStream*>(user);
        if (self->direction_ != TSoundDirection::Playback || self->stopping_.load()) return;
        if (self->short_) {
            self->Fill(pa_stream_writable_size(s));
            return;
        }
        // A queue of blocks starts on its first block while the owner is still queueing the
        // next ones: one period of silence ahead of them (as a sound card primes its buffer)
        // lets the first request find the queue filled.
        void* data = nullptr;
        std::size_t bytes = std::min(pa_stream_writable_size(s), std::size_t{self->request_});
        if (bytes < 2 || pa_stream_begin_write(s, &data, &bytes) < 0 || !data) return;
        bytes -= bytes % 2;
        std::memset(data, 0, bytes);
        pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    static void Write(pa_stream*, std::size_t bytes, void* user) {
        auto* self = static_cast<TPulseStream*>(user);
        if (self->started_) self->Fill(bytes);
    }

    static void Read(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<TPulseStream*>(user);
        TSoundClock::time_point time = self->Stamp();
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            // A hole (no data) is skipped; otherwise whole samples go on.
            if (data && self->started_)
                self->callback_.Process(static_cast<const std::int16_t*>(data), nullptr, bytes / 2,
                                        time);
            time += self->Duration(bytes / 2);
            pa_stream_drop(s);
        }
        if (self->started_) self->Hold(self->callback_.HoldSeconds());
    }

    // Sleeps on the loop's thread: what the server sends meanwhile waits in the connection and
    // is read in one go afterwards. Nothing else uses this connection, and the destructor
    // wakes it early.
    void Hold(double seconds) {
        if (seconds <= 0.0) return;
        std::unique_lock g(holdLock_);
        holdWake_.wait_for(g, std::chrono::duration<double>(seconds),
                           [this] { return stopping_.load(std::memory_order_acquire); });
    }

    // Asks the callback for `bytes` of samples straight into the server's buffers.
    void Fill(std::size_t bytes) {
        bytes -= bytes % 2;
        TSoundClock::time_point time = Stamp();
        while (bytes > 0) {
            void* data = nullptr;
            std::size_t chunk = bytes;
            if (pa_stream_begin_write(stream_, &data, &chunk) < 0 || !data || chunk < 2) return;
            chunk -= chunk % 2;
            callback_.Process(nullptr, static_cast<std::int16_t*>(data), chunk / 2, time);
            if (pa_stream_write(stream_, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            time += Duration(chunk / 2);
            bytes -= std::min(bytes, chunk);
        }
    }

    // The time of the next sample through the stream: for playback the sample written next is
    // heard after what the server and the device still hold; for capture the oldest sample not
    // read yet was recorded that long ago. Without timing yet (the first periods) the buffers
    // count as empty. On the loop's thread: the call only reads what the server last reported.
    TSoundClock::time_point Stamp() const {
        const TSoundClock::time_point now = TSoundClock::now();
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return now;
        const auto latency = std::chrono::microseconds(static_cast<std::int64_t>(usec));
        const bool ahead = (direction_ == TSoundDirection::Playback) != (negative != 0);
        return ahead ? now + latency : now - latency;
    }

    TSoundClock::duration Duration(std::size_t samples) const {
        return std::chrono::duration_cast<TSoundClock::duration>(
            std::chrono::duration<double>(static_cast<double>(samples) / rate_));
    }

    void Lost() {
        if (!open_ || reported_ || stopping_.load(std::memory_order_acquire)) return;
        reported_ = true;
        callback_.Failed();
    }

    TPulseConnection connection_;
    TSoundDirection direction_;
    TStreamCallback& callback_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex holdLock_;
    std::condition_variable holdWake_;
    // Touched with the loop's lock held or on its thread.
    bool open_ = false;
    bool started_ = false;
    bool reported_ = false;
    bool short_ = false;
    std::uint32_t request_ = 0;
    int rate_ = 8000;
};

TPulseBackend::TBufferSizes TPulseBackend::BufferSizes(TSoundDirection direction, int rate,
                                                       const TStreamCallback& callback) {
    auto bytes = [rate](double seconds) {
        return std::max<std::uint32_t>(2, static_cast<std::uint32_t>(seconds * rate) * 2);
    };
    const double period = callback.Period();
    TBufferSizes sizes;
    if (direction == TSoundDirection::Capture) {
        sizes.Fragment = bytes(period > 0.0 ? period : DevicePeriod);
        return sizes;
    }
    if (period > 0.0) {
        // Two periods: one playing, one being asked for.
        sizes.Target = bytes(2 * period);
        sizes.Request = bytes(period);
    } else if (callback.ShortBuffer()) {
        sizes.Target = bytes(ShortLatency);
        sizes.Request = bytes(ShortPeriod);
    } else {
        sizes.Target = bytes(Latency);
        sizes.Request = bytes(DevicePeriod);
    }
    return sizes;
}

TPulseBackend::TPresence TPulseBackend::Probe(std::chrono::milliseconds limit) {
    TPulseConnection connection("sound-probe");
    if (!connection.Connect(limit))
        return connection.Silent() ? TPresence::Silent : TPresence::Absent;
    connection.Unlock();
    return TPresence::Answers;
}

namespace {

// What one listing gathers on the loop's thread.
struct TListing {
    TPulseConnection* connection = nullptr;
    std::vector<TSoundDeviceInfo> devices;
    std::string defaultSource, defaultSink;
    int pending = 3;
};

void ListedServer(pa_context*, const pa_server_info* info, void* user) {
    auto* l = static_cast<TListing*>(user);
    if (info) {
        l->defaultSource = info->default_source_name ? info->default_source_name : "";
        l->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    }
    --l->pending;
    l->connection->Signal();
}

void ListedSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* l = static_cast<TListing*>(user);
    if (eol) {
        --l->pending;
        l->connection->Signal();
        return;
    }
    // A monitor records what a sink plays: not a microphone.
    if (!info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX) return;
    l->devices.push_back({info->name, TSoundDirection::Capture,
                          static_cast<int>(info->sample_spec.rate), false,
                          info->description ? info->description : ""});
}

void ListedSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* l = static_cast<TListing*>(user);
    if (eol) {
        --l->pending;
        l->connection->Signal();
        return;
    }
    if (!info || !info->name) return;
    l->devices.push_back({info->name, TSoundDirection::Playback,
                          static_cast<int>(info->sample_spec.rate), false,
                          info->description ? info->description : ""});
}

// The server's sources and sinks, or nothing when it does not answer.
std::vector<TSoundDeviceInfo> List() {
    TPulseConnection connection("sound-list");
    if (!connection.Connect(TPulseBackend::ConnectLimit)) return {};
    TListing listing;
    listing.connection = &connection;
    pa_operation* ops[] = {
        pa_context_get_server_info(connection.Context(), &ListedServer, &listing),
        pa_context_get_source_info_list(connection.Context(), &ListedSource, &listing),
        pa_context_get_sink_info_list(connection.Context(), &ListedSink, &listing)};
    for (pa_operation* op : ops) {
        if (op)
            pa_operation_unref(op);
        else
            --listing.pending;
    }
    const bool done = connection.WaitUntil(
        [&] {
            return listing.pending <= 0 ||
                   pa_context_get_state(connection.Context()) != PA_CONTEXT_READY;
        },
        TPulseBackend::ConnectLimit);
    const bool complete = done && listing.pending <= 0;
    connection.Unlock();
    if (!complete) return {};
    for (auto& d : listing.devices)
        d.IsDefault = d.Name == (d.Direction == TSoundDirection::Capture ? listing.defaultSource
                                                                         : listing.defaultSink);
    return std::move(listing.devices);
}

}  // namespace

std::vector<TSoundDeviceInfo> TPulseBackend::ListDevices() { return List(); }

TDeviceError TPulseBackend::DeviceRate(TSoundDirection direction, const std::string& device,
                                       int& rate) {
    for (const auto& d : List()) {
        if (d.Direction != direction || !(device.empty() ? d.IsDefault : d.Name == device))
            continue;
        rate = d.DefaultRate;
        return {};
    }
    return TDeviceFault::NoDevice;
}

TDeviceError TPulseBackend::Open(TSoundDirection direction, const std::string& device, int rate,
                                 TStreamCallback& callback, std::unique_ptr<TSoundStream>& stream) {
    auto opened = std::make_unique<TPulseStream>(direction, callback);
    if (const TDeviceError r = opened->Open(device, rate)) return r;
    stream = std::move(opened);
    return {};
}

}  // namespace orvane
