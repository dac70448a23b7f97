#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {

// A sound file of the program's own that cannot be used; the message names the file and why.
class ECueSound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The short sounds that tell the user what happened are WAV files of 16-bit mono PCM at 8000 Hz
// (the rate everything is mixed at), at most MaxSeconds long. Reads one whole; raises
// ECueSound for a file that is missing, is not such a WAV file, or is cut short.
class TCueSound {
  public:
    static constexpr int Rate = 8000;
    static constexpr int MaxSeconds = 5;

    static std::vector<std::int16_t> Load(const std::string& path);
    // The same from the file's bytes; `name` is what the messages call it.
    static std::vector<std::int16_t> Parse(const std::vector<std::uint8_t>& bytes,
                                           const std::string& name);
};

}  // namespace orvane
