/*
 * Pins the exact error texts per source. ErrorText picks the server, loopback or client table, and
 * the per-source functions return an empty string for any code their table lacks. One code can
 * read differently per source: RoomToJoinUnknown is a missing player from a server but a missing
 * room on the loopback.
 */
#include <gtest/gtest.h>

#include "util/Errors.h"

namespace orvane::errors {
namespace {

// The texts users and scripts match, letter for letter; the same code reads differently from
// a server and from the loopback session.
TEST(ErrorTexts, EachSourceHasItsOwnText) {
    struct TCase {
        TErrorSource Source;
        int Code;
        const char* Text;
    } cases[] = {
        {TErrorSource::Server, RoomToJoinUnknown, "This player does not exist on the server"},
        {TErrorSource::Loopback, RoomToJoinUnknown, "Room does not exist"},
        {TErrorSource::Server, RoomUnknown, "Specified room does not exist on server"},
        {TErrorSource::Loopback, RoomUnknown, "Room does not exist"},
        {TErrorSource::Server, LastRoom, "Cannot delete the default room"},
        {TErrorSource::Loopback, LastRoom, "Default room can't be deleted"},
        {TErrorSource::Server, PlayerToKickUnknown, "This player does not exist on the server"},
        {TErrorSource::Loopback, PlayerToKickUnknown, "Player does not exist"},
        {TErrorSource::Server, UnnamedAdminError, "Wvo Lon J epub mstb pj msc ovdzl odweppw"},
        {TErrorSource::Client, ClientFailure, "Already connected"},
        {TErrorSource::Loopback, ClientFailure, "Already connected"},
        {TErrorSource::Client, ConnectionRefused,
         "Remote host refussed connection (no server listening)"},
        {TErrorSource::Client, HostNotFound,
         "Unable to resolve dns name. Try entering the ip adress"},
        {TErrorSource::Client, UnexpectedCommand, "unknown or inappropriate command"},
    };
    // The code is printed with a failure to tell which case broke.
    for (const auto& c : cases) EXPECT_EQ(ErrorText(c.Source, c.Code), c.Text) << c.Code;
}

TEST(ErrorTexts, UnlistedCodesHaveNone) {
    // A code absent from the asked table yields empty text. This covers a negative code, a client
    // code asked of the server, a server code asked of the loopback, and 0 asked of the client.
    EXPECT_EQ(ServerErrorText(-6), "");
    EXPECT_EQ(ServerErrorText(ClientFailure), "") << "a client's code is no server's";
    EXPECT_EQ(LoopbackErrorText(ServerFull), "") << "the loopback never says the server is full";
    EXPECT_EQ(ClientErrorText(0), "");
}

}  // namespace
}  // namespace orvane::errors
