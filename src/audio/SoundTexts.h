#pragma once

#include <string_view>

namespace orvane {

// The fixed texts that the sound code raises or reports. Users see them and scripts match them,
// so each stays byte for byte as it is; all of them live in the one table in SoundTexts.cpp.
enum class TSoundText {
    CodecNotFound,         // no voice codec codes the voice format in the direction wanted
    CodecNoMemory,         // a voice codec could not get the memory for its state
    LoopbackNotConnected,  // voice handed to the loopback before Connect opened its codecs
};

// The text of `id`.
std::string_view SoundText(TSoundText id);

}  // namespace orvane
