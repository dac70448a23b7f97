/*
 * Reads sound files as 16-bit mono samples at TWavReader::SampleRate and writes 16-bit mono WAV
 * files at that rate. The reader opens the file through libsndfile and averages its channels into
 * mono, converting the rate with a speex resampler when it differs. Converted samples collect in a
 * pending buffer that Read drains, so each Read gives exactly the requested count: file samples
 * while the promised total lasts, then zeros. TWavWriter caps the data at what a WAV header can
 * describe. TWavRecording turns each played frame into exactly one frame of samples, padding with
 * silence, and drops its writer after a write fails.
 */
#include "cli/Wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orvane::cli {
namespace {

// Frames of the file read at once: bounds the memory a file with many channels can cost.
constexpr std::size_t BlockFrames = 1024;
constexpr int MaxChannels = 64;
constexpr int MinSampleRate = 1000;
constexpr int MaxSampleRate = 768000;
// The largest data chunk whose RIFF size still fits 32 bits.
constexpr std::uint64_t MaxDataBytes = 0xFFFFFFFFu - 36u - 1u;
constexpr int ResamplerQuality = 5;
// Blocks of silence that may follow the file's end while the resampler's tail comes out.
constexpr int MaxFlushes = 64;

// Scales a float in -1..1 to 16 bits, rounding to nearest and clamping. For example 0.5 gives
// 16384, -1.0 gives -32768, and 1.0 gives 32768, which is clamped to 32767.
std::int16_t ToSample(float x) {
    const float scaled = std::nearbyint(x * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

TWavReader::TWavReader(const std::string& path) : path_(path) {
    // Releases whatever was already opened and throws EWavFile prefixed with the path, so a failed
    // constructor leaves nothing open.
    auto fail = [&](const std::string& why) {
        if (file_) sf_close(file_);
        file_ = nullptr;
        if (resampler_) speex_resampler_destroy(resampler_);
        resampler_ = nullptr;
        throw EWavFile(path + ": " + why);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open: ") + std::strerror(errno));
    SF_INFO info{};
    // With SF_TRUE libsndfile takes the descriptor and closes it in sf_close; when the open fails,
    // the descriptor is still ours and is closed before failing.
    file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        ::close(fd);
        fail("not a sound file that can be read (" + why + ")");
    }
    if (info.channels < 1 || info.channels > MaxChannels)
        fail(std::to_string(info.channels) + " channels; at most " + std::to_string(MaxChannels) +
             " can be read");
    // Sound hardware runs from 1 kHz to 768 kHz; a header claiming more would cost the
    // resampler minutes of CPU and much memory for a few seconds of sound.
    if (info.samplerate < MinSampleRate || info.samplerate > MaxSampleRate)
        fail("sample rate of " + std::to_string(info.samplerate) + " Hz; only " +
             std::to_string(MinSampleRate) + " to " + std::to_string(MaxSampleRate) +
             " Hz can be read");
    channels_ = info.channels;
    // The resampler has one channel because the channels are mixed to mono before it.
    if (info.samplerate != SampleRate) {
        int err = 0;
        resampler_ = speex_resampler_init(1, static_cast<spx_uint32_t>(info.samplerate), SampleRate,
                                          ResamplerQuality, &err);
        if (!resampler_)
            fail(std::string("cannot convert the rate: ") + speex_resampler_strerror(err));
        // Output starts with the first input sample, not with the filter's delay.
        speex_resampler_skip_zeros(resampler_);
    }
    // A frame count that is unknown or not positive counts as 0, so such a file yields only
    // silence.
    const std::uint64_t frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    // The expected output length, rounded to nearest. For example, if SampleRate were 8000, 22050
    // frames at 44100 Hz would give (22050 * 8000 + 22050) / 44100 = 4000.
    total_ = resampler_ ? (frames * SampleRate + static_cast<std::uint64_t>(info.samplerate) / 2) /
                              static_cast<std::uint64_t>(info.samplerate)
                        : frames;
    remaining_ = total_;
    // One block of interleaved frames and one block of mono samples, reused by every Fill.
    frames_.resize(BlockFrames * static_cast<std::size_t>(channels_));
    mono_.resize(BlockFrames);
}

TWavReader::~TWavReader() {
    if (resampler_) speex_resampler_destroy(resampler_);
    if (file_) sf_close(file_);
}

// Adds at most one block of converted samples to pending_, first dropping the part Read has
// consumed. It returns false once neither the file nor the resampler's tail can add more.
bool TWavReader::Fill() {
    if (pendingAt_ > 0) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
        pendingAt_ = 0;
    }
    std::size_t got = 0;
    if (!inputEnded_) {
        const sf_count_t n = sf_readf_float(file_, frames_.data(), BlockFrames);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        // A short read, or an error (n < 0), marks the input as ended, so the file is not read
        // again.
        if (got < BlockFrames) inputEnded_ = true;
        for (std::size_t f = 0; f < got; ++f) {
            float sum = 0;
            for (int c = 0; c < channels_; ++c)
                sum +=
                    frames_[f * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)];
            // Channels are averaged; for example a stereo frame of 0.5 and -0.1 becomes 0.2.
            mono_[f] = sum / static_cast<float>(channels_);
        }
    }
    if (!resampler_) {
        if (got == 0) return false;
        pending_.insert(pending_.end(), mono_.begin(),
                        mono_.begin() + static_cast<std::ptrdiff_t>(got));
        return true;
    }
    // Past the end of the file the filter's tail is pushed out with silence, a bounded amount:
    // a header that promised more than the file holds ends there.
    if (got == 0) {
        if (++flushes_ > MaxFlushes) return false;
        std::fill(mono_.begin(), mono_.end(), 0.0f);
        // Each flush feeds as much silence as the resampler's input latency, at least 1 and at
        // most one block.
        got = std::max<std::size_t>(
            static_cast<std::size_t>(speex_resampler_get_input_latency(resampler_)), 1);
        got = std::min(got, mono_.size());
    }
    spx_uint32_t in = static_cast<spx_uint32_t>(got);
    spx_uint32_t ratioNum = 0, ratioDen = 0;
    speex_resampler_get_ratio(resampler_, &ratioNum, &ratioDen);
    // speex reports the ratio as input rate over output rate, reduced, so the output is about got
    // * den / num, plus a margin of 16. For example 44100 to 8000 gives 441/80, and 1024 inputs
    // give 185 + 16 = 201.
    const std::size_t room = got * ratioDen / std::max<spx_uint32_t>(ratioNum, 1) + 16;
    const std::size_t at = pending_.size();
    pending_.resize(at + room);
    spx_uint32_t out = static_cast<spx_uint32_t>(room);
    speex_resampler_process_float(resampler_, 0, mono_.data(), &in, pending_.data() + at, &out);
    // pending_ is trimmed to what the resampler actually produced.
    pending_.resize(at + out);
    return true;
}

// Fills all count samples and returns whether anything was left at the start of the call. With a
// total of 1000 and count 240, the first four calls give full samples, the fifth gives 40 samples
// then 200 zeros and still returns true, and later calls give zeros and return false.
bool TWavReader::Read(std::int16_t* samples, std::size_t count) {
    const bool any = remaining_ > 0;
    std::size_t given = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, count));
    while (given < want) {
        if (pendingAt_ == pending_.size()) {
            if (!Fill()) break;
            continue;
        }
        const std::size_t n = std::min(want - given, pending_.size() - pendingAt_);
        for (std::size_t i = 0; i < n; ++i) samples[given + i] = ToSample(pending_[pendingAt_ + i]);
        pendingAt_ += n;
        given += n;
    }
    // A file that ends early (it shrank, or its header promised more) simply ends here.
    remaining_ = given < want ? 0 : remaining_ - given;
    std::fill(samples + given, samples + count, std::int16_t{0});
    return any;
}

TWavWriter::TWavWriter(const std::string& path) : path_(path) {
    // Creates the file or empties an existing one, with mode 0644 before the umask; as with the
    // reader, libsndfile owns the descriptor once the open succeeds.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw EWavFile(path + ": cannot create: " + std::strerror(errno));
    SF_INFO info{};
    info.samplerate = TWavReader::SampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        ::close(fd);
        throw EWavFile(path + ": cannot write: " + why);
    }
    // libsndfile rewrites the header after every write.
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

TWavWriter::~TWavWriter() { Close(); }

void TWavWriter::Write(const std::int16_t* samples, std::size_t count) {
    if (!file_) return;
    // Past 4 GiB a WAV header cannot describe the data; the recording stops there.
    count = std::min<std::uint64_t>(count, (MaxDataBytes - samples_ * 2) / 2);
    if (count == 0) return;
    // A null samples pointer writes that many zeros, taken from this buffer in pieces of 1024;
    // real samples are written in one call.
    static const std::int16_t silence[1024] = {};
    while (count > 0) {
        const std::size_t n = samples ? count : std::min(count, std::size(silence));
        const sf_count_t written =
            sf_write_short(file_, samples ? samples : silence, static_cast<sf_count_t>(n));
        // A short write throws with libsndfile's message for this file.
        if (written != static_cast<sf_count_t>(n))
            throw EWavFile(path_ + ": cannot write: " + sf_strerror(file_));
        samples_ += n;
        count -= n;
        if (samples) samples += n;
    }
}

// Close can be called more than once; after it, Write does nothing.
void TWavWriter::Close() {
    if (!file_) return;
    sf_close(file_);
    file_ = nullptr;
}

void TWavRecording::Play(const std::int16_t* samples, int byteCount, int frameBytes) {
    if (!writer_) return;
    // Lengths arrive in bytes and are halved into samples, with negatives taken as 0. For example
    // frameBytes 480 and byteCount 200 write 100 samples and then 140 zeros; a null samples
    // pointer writes the whole frame as silence.
    const std::size_t frame = static_cast<std::size_t>(std::max(frameBytes, 0)) / 2;
    const std::size_t played =
        samples ? std::min(frame, static_cast<std::size_t>(std::max(byteCount, 0)) / 2) : 0;
    try {
        if (played > 0) writer_->Write(samples, played);
        if (played < frame) writer_->Write(nullptr, frame - played);
    } catch (const EWavFile&) {
        // After a failed write the writer is dropped, so later Play calls do nothing and the error
        // reaches the caller only once.
        writer_.reset();
        throw;
    }
}

void TWavRecording::Close() {
    // Closes the file but keeps the writer, whose writes then do nothing.
    if (writer_) writer_->Close();
}

}  // namespace orvane::cli
