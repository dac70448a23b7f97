#pragma once

#include <cstdint>
#include <string>

#include "util/Defaults.h"

namespace orvane {

struct TServerAddress {
    std::string Host;  // name or address, without brackets
    std::uint16_t Port = DefaultServerPort;
};

struct TServerAddressResult {
    bool Ok = false;
    TServerAddress Address;
    std::string Error;  // why the text was refused, for the user
};

// Splits the server text a user typed: "host", "host:port", "[v6addr]" or "[v6addr]:port".
// A text with two or more colons and no brackets is a bare IPv6 address and is used whole,
// as is any text without a colon, so a plain host name behaves as it always did. The port must
// be a decimal number from 1 to 65534: the voice port above it must exist too. Blanks around the
// whole text are dropped.
TServerAddressResult ParseServerAddress(const std::string& text);

}  // namespace orvane
