#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "session/VoiceLoop.h"

namespace orvane::cli {

// A WAV file that cannot be used; the message names the file and the reason.
class EWavFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the microphone stream: 8000 Hz, 16-bit, mono PCM only.
class TWavReader {
  public:
    static constexpr int SampleRate = 8000;

    explicit TWavReader(const std::string& path);  // throws EWavFile

    // Fills count samples; past the end of the data the rest is silence.
    // Returns false once no sample of the file was left to give.
    bool Read(std::int16_t* samples, std::size_t count);
    bool AtEnd() const { return remaining_ == 0; }
    std::uint64_t SampleCount() const { return total_ / 2; }

  private:
    std::ifstream in_;
    std::uint64_t total_ = 0;      // data bytes
    std::uint64_t remaining_ = 0;  // data bytes not yet read
};

// Writes 8000 Hz, 16-bit mono PCM. The header is rewritten after every block, so the file is a
// valid WAV at any moment, even if the process dies without finishing it.
class TWavWriter {
  public:
    explicit TWavWriter(const std::string& path);  // throws EWavFile
    ~TWavWriter();
    TWavWriter(const TWavWriter&) = delete;
    TWavWriter& operator=(const TWavWriter&) = delete;

    // Appends the samples; nullptr appends count samples of silence.
    void Write(const std::int16_t* samples, std::size_t count);
    void Close();
    std::uint64_t SampleCount() const { return dataBytes_ / 2; }

  private:
    void UpdateHeader();

    int fd_ = -1;
    std::string path_;
    std::uint32_t dataBytes_ = 0;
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
