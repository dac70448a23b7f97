/*
 * Checks ParseServerAddress against two tables: texts it must accept, with the host and port each
 * yields, and texts it must refuse, with a fragment its error must contain. Each accepted text
 * without a port gets 8765.
 */
#include <gtest/gtest.h>

#include "net/ServerAddress.h"

namespace orvane {
namespace {

// Bracketed IPv6 may carry a port. A bare IPv6 address is not split at its last colon. Surrounding
// whitespace is trimmed, and leading zeros still read as decimal, so "08765" gives 8765.
TEST(ServerAddress, Accepted) {
    const struct {
        const char* Text;
        const char* Host;
        std::uint16_t Port;
    } cases[] = {
        {"voice.example.org", "voice.example.org", 8765},
        {"192.0.2.7", "192.0.2.7", 8765},
        {"voice.example.org:9000", "voice.example.org", 9000},
        {"192.0.2.7:1", "192.0.2.7", 1},
        {"host:65534", "host", 65534},
        {"host:08765", "host", 8765},
        {"[::1]:9000", "::1", 9000},
        {"[fe80::1%eth0]", "fe80::1%eth0", 8765},
        {"::1", "::1", 8765},  // a bare IPv6 address is used whole
        {"2001:db8::7", "2001:db8::7", 8765},
        {" voice.example.org:9000\t", "voice.example.org", 9000},
        {"", "", 8765},  // as before: the connect itself reports the unknown host
    };
    for (const auto& c : cases) {
        const auto r = ParseServerAddress(c.Text);
        // ASSERT leaves the loop at the first refusal, so a failed result's host and port are
        // never compared.
        ASSERT_TRUE(r.Ok) << c.Text << ": " << r.Error;
        EXPECT_EQ(r.Address.Host, c.Host) << c.Text;
        EXPECT_EQ(r.Address.Port, c.Port) << c.Text;
    }
}

// Ports run from 1 to 65534: 0 and 65535 fail, as do overflowing values.
TEST(ServerAddress, Refused) {
    const struct {
        const char* Text;
        const char* ErrorPart;
    } cases[] = {
        {"host:", "port \"\""},
        {"host:0", "from 1 to 65534"},
        {"host:65535", "from 1 to 65534"},  // no voice port above it
        {"host:99999", "from 1 to 65534"},
        {"host:123456", "from 1 to 65534"},
        {"host:80a", "port \"80a\""},
        {"host:-1", "port \"-1\""},
        {"host: 80", "port \" 80\""},
        {":9000", "names no host"},
        {"[::1]:abc", "port \"abc\""},
        {"[::1", "closing \"]\""},
        {"[::1]9000", "after \"]\""},
        {"[]", "names no host"},
        {"[]:9000", "names no host"},
    };
    for (const auto& c : cases) {
        const auto r = ParseServerAddress(c.Text);
        EXPECT_FALSE(r.Ok) << c.Text;
        // Matches a substring only, so the wording around each fragment is free.
        EXPECT_NE(r.Error.find(c.ErrorPart), std::string::npos) << c.Text << ": " << r.Error;
    }
}

}  // namespace
}  // namespace orvane
