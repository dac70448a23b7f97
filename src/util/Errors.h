#pragma once

#include <string_view>

// The negative codes of the session's OnError event and the one table of their texts. The
// texts are fixed, misspellings included: users and scripts match them.
namespace orvane::errors {

// What a server answers a request with.
inline constexpr int ServerFull = -1;
inline constexpr int WrongPassword = -2;
inline constexpr int VersionNotSupported = -3;
inline constexpr int CodecNotSupported = -4;
inline constexpr int MixingNotSupported = -5;
inline constexpr int RoomToJoinUnknown = -50;  // the server's text speaks of a player
inline constexpr int PlayerToQueryUnknown = -60;
inline constexpr int NotAdmin = -100;
inline constexpr int WrongAdminPassword = -101;
inline constexpr int UnnamedAdminError = -102;  // no server of ours sends it; its text as sent
inline constexpr int RoomLimitReached = -110;
inline constexpr int RoomExists = -111;
inline constexpr int RoomUnknown = -120;
inline constexpr int RoomNotEmpty = -121;
inline constexpr int LastRoom = -122;
inline constexpr int PlayerToKickUnknown = -130;

// What the client finds itself.
inline constexpr int ClientFailure = -1000;  // "Already connected" or an exception's text
inline constexpr int NoCommonCodec = -1001;
inline constexpr int UnexpectedCommand = -1002;
inline constexpr int HostSilent = -10060;
inline constexpr int ConnectionRefused = -10061;
inline constexpr int HostNotFound = -11001;

// Who reports a code: the same code reads differently from a server and from the loopback.
enum class TErrorSource { Server, Client, Loopback };

// The text of a code as the source reports it, or "" for a code the table does not list.
std::string_view ErrorText(TErrorSource source, int code);

inline std::string_view ServerErrorText(int code) { return ErrorText(TErrorSource::Server, code); }
inline std::string_view ClientErrorText(int code) { return ErrorText(TErrorSource::Client, code); }
inline std::string_view LoopbackErrorText(int code) {
    return ErrorText(TErrorSource::Loopback, code);
}

}  // namespace orvane::errors
