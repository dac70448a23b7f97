#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

// Everything the command line of orvane-cli can say.
struct TCliOptions {
    bool Loopback = false;
    std::string Server;         // host name or dotted address
    std::uint16_t Port = 8765;  // TCP; voice goes to Port + 1
    std::string Name;           // default: the login name, else "player"
    std::string Password;       // from --password or the first line of --password-file
    std::string MicFile;        // empty: no microphone, nothing is sent
    std::string RecordFile;     // empty: nothing recorded
    int TickMs = 240;           // audio loop period; 0 = as fast as possible
    std::int64_t Ticks = -1;    // leave after this many ticks; -1 = never
    bool PushToTalk = false;
    int Activation = 15;  // slider positions 0..20, as the main window's defaults
    int InputVolume = 10;
    int OutputVolume = 10;
    bool Normalize = false;
    bool Boost = false;
    bool Mute = false;
    bool Frames = false;  // one JSON line per tick
};

struct TParseResult {
    std::optional<TCliOptions> Options;  // set when the arguments were accepted
    bool Help = false;                   // --help was given
    std::string Error;                   // why the arguments were refused
};

// args excludes the program name.
TParseResult ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

// The user's login name, or "player" when there is none.
std::string DefaultPlayerName();

// Slider position (0..20) to the value SetInputVolume/SetOutputVolume take.
double VolumeFromPosition(int position);

// Slider position (0..20) to the voice activation threshold, as the main window maps it:
// Round(K * p * p / 400) with K = 25205 for 16-bit sessions, 98 otherwise; ties to even.
std::int32_t ActivationThreshold(int position, int bitsPerSample);

}  // namespace orvane::cli
