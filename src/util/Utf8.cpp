/*
 * Decodes one strict UTF-8 sequence at an offset, with Bytes giving the step to the next one, and
 * tells which code points move or split displayed text.
 */
#include "util/Utf8.h"

#include <cstdint>

namespace orvane::util {

std::optional<TCodePoint> DecodeUtf8At(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return TCodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // 0xC0 and 0xC1 can only start overlong forms, and leads above 0xF4 pass U+10FFFF, so both are
    // refused.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end never reads
    // past it.
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // The smallest value for each length: E0 80 80 decodes to 0, below 0x800, so it is refused as
    // overlong.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return TCodePoint{value, length};
}

bool ReordersText(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace orvane::util
