/*
 * Maps each sound text id to its fixed text through one constant table. SoundCText scans the table
 * in order and returns the first entry whose id matches, and SoundText wraps that same pointer in
 * a string_view, so the two accessors always give the same bytes.
 */
#include "audio/SoundTexts.h"

namespace orvane {
namespace {

struct TSoundTextEntry {
    TSoundText Id;
    const char* Text;
};

// Lookup does not depend on entry order, but an id listed twice would only ever yield its first
// text.
constexpr TSoundTextEntry Table[] = {
    {TSoundText::CodecNotFound, "acmStreamOpen: The requested operation cannot be performed."},
    {TSoundText::CodecNoMemory, "acmStreamOpen: The system is unable to allocate resources."},
    {TSoundText::LoopbackNotConnected,
     "SendVoice called before the loopback session was connected"},
    {TSoundText::QueueOpen, "WaveOutOpen"},
    {TSoundText::QueueDevice, "WaveOut-Device"},
    {TSoundText::RingCreate, "SoundRing-Create"},
    {TSoundText::RingDevice, "SoundRing-Device"},
    {TSoundText::LowDelayOpen, "LowDelayOut-Open"},
    {TSoundText::LowDelayDevice, "LowDelayOut-Device"},
    {TSoundText::Microphone, "Microphone"},
    {TSoundText::Speaker, "Speaker"},
    {TSoundText::GoneNote, " is gone: using the default device"},
    {TSoundText::MissingNote, " is not there: using the default device"},
    {TSoundText::WaveInOpen, "WaveIn-Open"},
    {TSoundText::WaveInStart, "WaveIn-Start"},
    {TSoundText::WaveInPrepareHeader, "WaveIn-PrepareHeader"},
    {TSoundText::WaveInDevice, "WaveIn-Device"},
    {TSoundText::WaveInNumBuffers, "NumBuffers must be between 2 and 64"},
    {TSoundText::NoiseSuppressionFailed, "Noise suppression could not be started"},
    {TSoundText::EchoCancellationFailed, "Echo cancellation could not be started"},
};

}  // namespace

const char* SoundCText(TSoundText id) {
    // A linear scan over these twenty entries; an id not in the table falls through to a
    // zero-length but non-null string.
    for (const auto& e : Table)
        if (e.Id == id) return e.Text;
    return "";
}

// The view points into a string literal of static storage, so it stays valid for the caller
// indefinitely.
std::string_view SoundText(TSoundText id) { return SoundCText(id); }

}  // namespace orvane
