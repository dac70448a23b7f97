#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::tapwick {

// One key event travels from the listener to the client as one datagram of two unsigned 32-bit
// little-endian values: the virtual-key code, then the keystroke flags.
constexpr std::size_t KeyDatagramSize = 8;
using TKeyDatagram = std::array<std::uint8_t, KeyDatagramSize>;

struct TKeyEvent {
    std::uint32_t Code = 0;
    std::uint32_t Flags = 0;
};

TKeyDatagram EncodeKeyEvent(const TKeyEvent& event);
std::optional<TKeyEvent> DecodeKeyEvent(const std::uint8_t* data, std::size_t size);

// The name the client binds in the abstract socket namespace: "ChorvantaClient" followed by
// the user id in decimal. Binding it is the single-instance lock of that user.
std::string DefaultChannelName();

// Abstract-namespace address of a channel name; nothing when the name is empty or too long.
struct TChannelAddress {
    sockaddr_un Address{};
    socklen_t Length = 0;
};
std::optional<TChannelAddress> ChannelAddress(const std::string& name);

}  // namespace orvane::tapwick
