#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Reading text that comes from outside (player and room names, device descriptions) for
// display and logs.
namespace orvane::util {

struct TCodePoint {
    char32_t Value = 0;
    std::size_t Bytes = 0;  // the length of its UTF-8 sequence
};

// The code point of the well-formed UTF-8 sequence at text[at] (shortest form, no surrogates,
// at most U+10FFFF); nothing when the bytes there are no such sequence or at is past the end.
std::optional<TCodePoint> DecodeUtf8At(std::string_view text, std::size_t at);

// A character that changes where the text around it goes rather than showing itself: the
// bidirectional embedding, override and isolate controls (U+202A..E, U+2066..9), the direction
// marks (U+061C, U+200E, U+200F) and the line and paragraph separators (U+2028, U+2029). A name
// holding one could turn itself or its neighbours around, or pass for a line of its own; such
// text shows these by their codes instead.
bool ReordersText(char32_t c);

}  // namespace orvane::util
