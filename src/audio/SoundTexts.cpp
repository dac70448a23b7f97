#include "audio/SoundTexts.h"

namespace orvane::sound_texts {
namespace {

struct TEntry {
    TSoundText Id;
    const char* Text;
};

constexpr TEntry Table[] = {
    {TSoundText::WaveInOpen, "WaveIn-Open"},
    {TSoundText::WaveInStart, "WaveIn-Start"},
    {TSoundText::WaveInPrepareHeader, "WaveIn-PrepareHeader"},
    {TSoundText::WaveInDevice, "WaveIn-Device"},
    {TSoundText::WaveInNumBuffers, "NumBuffers must be between 2 and 64"},
    {TSoundText::NoiseSuppressionFailed, "Noise suppression could not be started"},
    {TSoundText::EchoCancellationFailed, "Echo cancellation could not be started"},
};

}  // namespace

const char* CText(TSoundText text) {
    for (const TEntry& e : Table)
        if (e.Id == text) return e.Text;
    return "";
}

std::string_view Text(TSoundText text) { return CText(text); }

}  // namespace orvane::sound_texts
