#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/VoiceLoop.h"

struct sf_private_tag;
struct SpeexResamplerState_;

namespace orvane::cli {

// A sound file that cannot be used; the message names the file and the reason.
class EWavFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the microphone stream from any sound file libsndfile reads (WAV in any of its sample
// formats, FLAC, Ogg...), at any rate and with any number of channels: the channels are
// averaged to mono and the rate is converted to 8000 Hz.
class TWavReader {
  public:
    static constexpr int SampleRate = 8000;

    explicit TWavReader(const std::string& path);  // throws EWavFile
    ~TWavReader();
    TWavReader(const TWavReader&) = delete;
    TWavReader& operator=(const TWavReader&) = delete;

    // Fills count samples; past the end of the data the rest is silence.
    // Returns false once no sample of the file was left to give.
    bool Read(std::int16_t* samples, std::size_t count);
    bool AtEnd() const { return remaining_ == 0; }
    // The file's length in samples at 8000 Hz.
    std::uint64_t SampleCount() const { return total_; }

  private:
    // Appends converted samples to pending_; false when the file has nothing more.
    bool Fill();

    std::string path_;
    sf_private_tag* file_ = nullptr;
    SpeexResamplerState_* resampler_ = nullptr;
    int channels_ = 1;
    bool inputEnded_ = false;
    int flushes_ = 0;
    std::uint64_t total_ = 0;      // samples at 8000 Hz
    std::uint64_t remaining_ = 0;  // of those, not yet given
    std::vector<float> frames_;    // one block of the file, interleaved
    std::vector<float> mono_;
    std::vector<float> pending_;  // converted, not yet given
    std::size_t pendingAt_ = 0;
};

// Writes 8000 Hz, 16-bit mono PCM WAV. The header is brought up to date after every block, so
// the file is a valid WAV at any moment, even if the process dies without finishing it.
class TWavWriter {
  public:
    explicit TWavWriter(const std::string& path);  // throws EWavFile
    ~TWavWriter();
    TWavWriter(const TWavWriter&) = delete;
    TWavWriter& operator=(const TWavWriter&) = delete;

    // Appends the samples; nullptr appends count samples of silence.
    void Write(const std::int16_t* samples, std::size_t count);
    void Close();
    std::uint64_t SampleCount() const { return samples_; }

  private:
    std::string path_;
    sf_private_tag* file_ = nullptr;
    std::uint64_t samples_ = 0;
};

// The microphone file as the voice loop's capture source: every frame is captured, past the
// end of the file as silence.
class TWavCapture : public TCaptureSource {
  public:
    explicit TWavCapture(const std::string& path) : reader_(path) {}  // throws EWavFile
    bool ReadFrame(std::int16_t* samples, std::size_t count) override {
        reader_.Read(samples, count);
        return true;
    }

  private:
    TWavReader reader_;
};

// The recording as the voice loop's playback sink: one whole frame per call, silence where
// nothing was played, so the recording keeps the session's timeline. A write error (a full
// disk) ends the recording, leaves the file a valid WAV and is thrown once; later frames are
// dropped.
class TWavRecording : public TPlaybackSink {
  public:
    explicit TWavRecording(const std::string& path)  // throws EWavFile
        : writer_(std::make_unique<TWavWriter>(path)) {}
    void Play(const std::int16_t* samples, int byteCount, int frameBytes) override;
    void Close();
    bool Recording() const { return writer_ != nullptr; }

  private:
    std::unique_ptr<TWavWriter> writer_;
};

}  // namespace orvane::cli
