/*
 * Maps a source and a code to a fixed message by scanning one constant table. Server, client and
 * loopback codes share numbers, so each entry carries its source. A code that is not listed for
 * the given source yields an empty view, never another source's text. The views point into string
 * literals, so they stay valid for the whole run.
 */
#include "util/Errors.h"

namespace orvane::errors {
namespace {

struct TErrorEntry {
    TErrorSource Source;
    int Code;
    std::string_view Text;
};

// Texts used by more than one entry are named once, so the entries that repeat them cannot drift
// apart.
constexpr std::string_view AlreadyConnected = "Already connected";
constexpr std::string_view PlayerUnknown = "This player does not exist on the server";

// Several server codes about rooms and kicks reuse PlayerUnknown's text, while the loopback gives
// its own wording for the same codes.
constexpr TErrorEntry Table[] = {
    {TErrorSource::Server, ServerFull, "Server is full"},
    {TErrorSource::Server, WrongPassword, "Wrong Password"},
    {TErrorSource::Server, VersionNotSupported, "Client version not supported by server"},
    {TErrorSource::Server, CodecNotSupported, "Chosen compression is not supported by server"},
    {TErrorSource::Server, MixingNotSupported, "Server does not support channel mixing"},
    {TErrorSource::Server, RoomToJoinUnknown, PlayerUnknown},
    {TErrorSource::Server, PlayerToQueryUnknown, PlayerUnknown},
    {TErrorSource::Server, NotAdmin, "You are not an admin"},
    {TErrorSource::Server, WrongAdminPassword, "Wrong admin password"},
    {TErrorSource::Server, UnnamedAdminError, "Wvo Lon J epub mstb pj msc ovdzl odweppw"},
    {TErrorSource::Server, RoomLimitReached,
     "Unable to create room: Max. room count has been reached"},
    {TErrorSource::Server, RoomExists, "This room already exists"},
    {TErrorSource::Server, RoomUnknown, "Specified room does not exist on server"},
    {TErrorSource::Server, RoomNotEmpty, "Cannot delete this room because it is not empty"},
    {TErrorSource::Server, LastRoom, "Cannot delete the default room"},
    {TErrorSource::Server, PlayerToKickUnknown, PlayerUnknown},

    {TErrorSource::Client, ClientFailure, AlreadyConnected},
    {TErrorSource::Client, NoCommonCodec, "No suitable compression protocol could be found"},
    {TErrorSource::Client, UnexpectedCommand, "unknown or inappropriate command"},
    {TErrorSource::Client, HostSilent,
     "Remote host did not respond (no computer on the other end)"},
    {TErrorSource::Client, ConnectionRefused,
     "Remote host refussed connection (no server listening)"},
    {TErrorSource::Client, HostNotFound, "Unable to resolve dns name. Try entering the ip adress"},

    {TErrorSource::Loopback, ClientFailure, AlreadyConnected},
    {TErrorSource::Loopback, RoomToJoinUnknown, "Room does not exist"},
    {TErrorSource::Loopback, RoomLimitReached, "No more rooms can be created"},
    {TErrorSource::Loopback, RoomUnknown, "Room does not exist"},
    {TErrorSource::Loopback, LastRoom, "Default room can't be deleted"},
    {TErrorSource::Loopback, PlayerToKickUnknown, "Player does not exist"},
};

}  // namespace

// No two entries share both source and code, so the first match is the only one. For example,
// (Loopback, -122) gives "Default room can't be deleted", (Server, -122) gives the server's
// wording, and (Client, -122) gives an empty view.
std::string_view ErrorText(TErrorSource source, int code) {
    for (const auto& e : Table)
        if (e.Source == source && e.Code == code) return e.Text;
    return {};
}

}  // namespace orvane::errors
