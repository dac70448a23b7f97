#pragma once

#include <string_view>

namespace orvane {

// The fixed texts that the sound code raises or reports. Users see them and scripts match them,
// so each stays byte for byte as it is; all of them live in the one table in SoundTexts.cpp.
enum class TSoundText {
    CodecNotFound,         // no voice codec codes the voice format in the direction wanted
    CodecNoMemory,         // a voice codec could not get the memory for its state
    LoopbackNotConnected,  // voice handed to the loopback before Connect opened its codecs
    // The steps a playback device error names, in front of the sound system's text.
    QueueOpen,       // the queue of blocks could not open its device
    QueueDevice,     // the queue's device went away while playing
    RingCreate,      // the ring could not open its device (or was given a bad size)
    RingDevice,      // the ring's device went away while playing
    LowDelayOpen,    // the low-delay route could not open its device
    LowDelayDevice,  // the low-delay route's device went away while playing
    // What the route says when the default device takes over: "<what> "<name>"<note>".
    Microphone,
    Speaker,
    GoneNote,     // the device went away while in use
    MissingNote,  // the chosen device was not there at the start
    // The steps a capture device error names, and the capture side's own failures.
    WaveInOpen,
    WaveInStart,
    WaveInPrepareHeader,
    WaveInDevice,
    WaveInNumBuffers,
    NoiseSuppressionFailed,
    EchoCancellationFailed,
};

// The text of `id`.
std::string_view SoundText(TSoundText id);
// The same as a NUL-terminated string, for the device error messages.
const char* SoundCText(TSoundText id);

}  // namespace orvane
