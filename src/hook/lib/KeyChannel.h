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

// The client's channel is a Unix datagram socket in a folder of the user's own that no other
// user may enter, so no other user can take its name, connect to it or send to it. Beside the
// socket, "<socket>.lock" is the single-instance lock of that user (see TKeyBoardHook).
constexpr const char* ChannelFileName = "ChorvantaClient";

// The user's private folder: $XDG_RUNTIME_DIR when it is a directory of this user that nobody
// else may enter (as the login manager makes it), otherwise ${XDG_CACHE_HOME:-$HOME/.cache}/orvane
// (which the client creates, 0700). Empty when neither can be named.
std::string PrivateFolder();

// The socket path of a channel: a name holding a slash is already a path; any other name (empty
// meaning "ChorvantaClient") is a file in PrivateFolder(). Empty when there is no folder.
std::string ChannelPath(const std::string& name);
std::string DefaultChannelPath();

// Why a folder cannot hold a channel: missing, a symbolic link, not a directory, owned by
// another user, or open to group or others. Empty when it can.
std::string FolderProblem(const std::string& folder);

// The socket address of an absolute path; nothing when the path is relative, too long or holds
// a zero byte.
struct TChannelAddress {
    sockaddr_un Address{};
    socklen_t Length = 0;
};
std::optional<TChannelAddress> ChannelAddress(const std::string& path);

}  // namespace orvane::tapwick
