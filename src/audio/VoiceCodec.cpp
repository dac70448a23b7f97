/*
 * Opens a session's voice codec. MakeVoiceCodec asks the factory for one tag and turns an empty
 * factory, a null codec, a wrong direction or an allocation failure into EACMConvertor.
 * OpenVoiceCodec tries the primary tag, then the alternative tag.
 */
#include "audio/VoiceCodec.h"

#include <new>
#include <string>

#include "audio/SoundTexts.h"

namespace orvane {

namespace {

std::unique_ptr<TVoiceCodec> MakeVoiceCodec(const TVoiceCodecs& codecs, std::uint16_t tag,
                                            TCodeDirection direction) {
    try {
        std::unique_ptr<TVoiceCodec> codec = codecs ? codecs(tag, direction) : nullptr;
        if (!codec || codec->Direction() != direction)
            throw EACMConvertor(std::string(SoundText(TSoundText::CodecNotFound)));
        return codec;
    } catch (const std::bad_alloc&) {
        throw EACMConvertor(std::string(SoundText(TSoundText::CodecNoMemory)));
    }
}

}  // namespace

std::unique_ptr<TVoiceCodec> OpenVoiceCodec(const TVoiceCodecs& codecs, TCodeDirection direction) {
    try {
        return MakeVoiceCodec(codecs, CelpFormatTag, direction);
    } catch (...) {
        // Any failure of the first tag is swallowed; only this attempt's exception reaches the
        // caller.
        return MakeVoiceCodec(codecs, CelpFormatTagAlt, direction);
    }
}

}  // namespace orvane
