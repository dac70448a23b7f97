#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/VoiceSettings.h"
#include "util/Defaults.h"

namespace orvane::cli {

// Everything the command line of orvane-cli can say.
struct TCliOptions {
    bool Loopback = false;
    std::string Server;                      // host name or dotted address
    std::uint16_t Port = DefaultServerPort;  // TCP; voice goes to Port + 1
    std::string Name;                        // default: the login name, else "player"
    std::string Password;                    // from --password or the first line of --password-file
    std::string MicFile;                     // empty: no microphone, nothing is sent
    std::string RecordFile;                  // empty: nothing recorded
    int TickMs = 240;                        // audio loop period; 0 = as fast as possible
    std::int64_t Ticks = -1;                 // leave after this many ticks; -1 = never
    TVoiceSettings Voice;                    // slider positions 0..20 and the voice switches
    bool Mute = false;
    bool Frames = false;      // one JSON line per tick
    bool Denoise = false;     // noise suppression of the microphone before the gate
    bool EchoCancel = false;  // echo cancellation of the microphone, before the noise suppression
    // Sound devices: --audio captures from and plays to the devices ("" = the default ones);
    // --mic and --record still take one direction each.
    bool Audio = false;
    std::string InputDevice;
    std::string OutputDevice;
    bool Ring = false;         // play through the ring instead of the wave-out queue
    bool LowDelay = false;     // the device pulls the voices as they arrive (low-delay route)
    bool ListDevices = false;  // print the devices and leave
    // Connect again on its own after a lost connection or a server that shut down or stopped
    // answering (not after a kick or a refused login), with growing pauses.
    bool Reconnect = false;
};

struct TParseResult {
    std::optional<TCliOptions> Options;  // set when the arguments were accepted
    bool Help = false;                   // --help was given
    std::string Error;                   // why the arguments were refused
    std::string Warning;                 // for standard error (a password file open to others)
};

// args excludes the program name.
TParseResult ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

// The user's login name, or "player" when there is none.
std::string DefaultPlayerName();

}  // namespace orvane::cli
