#include "audio/SoundTexts.h"

namespace orvane {
namespace {

struct TSoundTextEntry {
    TSoundText Id;
    std::string_view Text;
};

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
};

}  // namespace

std::string_view SoundText(TSoundText id) {
    for (const auto& e : Table)
        if (e.Id == id) return e.Text;
    return {};
}

}  // namespace orvane
