#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/Defaults.h"

namespace orvane::server {

// Settings of chorvanta-server, kept in an INI file (section [Server]). Passwords exist
// only as libsodium password hashes; an empty PasswordHash means the server is open.
struct TServerConfig {
    std::string Name = "Chorvanta Server";
    std::uint16_t Port = DefaultServerPort;  // TCP; UDP is Port + 1
    int MaxPlayers = 64;                     // 1..255
    int MaxRooms = 32;                       // 1..255
    std::string RoomsFile = "rooms.txt";     // relative to the state folder
    std::string PasswordHash;
    std::string AdminPasswordHash;
    std::string MinClientVersion = "1.0.0";
    std::string MaxClientVersion = "1.99.99";
    int LoginTimeoutSec = 10;  // from accept until the negotiation is done
    int IdleTimeoutSec = 120;  // no TCP frame and no datagram from the player for this long
    int KeepaliveSec = 5;      // server handshake requests (liveness and ping)
    std::size_t SendQueueLimit = 256 * 1024;  // bytes queued for one slow TCP client
    // Requests one connection may make: a token bucket refilled at this rate up to the burst.
    // Past it the server stops reading that connection until tokens are back.
    int RequestsPerSecond = 20;
    int RequestBurst = 40;
    // Password checks waiting or running, overall and per client address; logins beyond
    // them are closed at once.
    int MaxPendingChecks = 16;
    int MaxPendingChecksPerAddress = 4;

    // Reads the file; returns false when it does not exist (the defaults stay).
    // Throws std::runtime_error naming the file and line on a file that cannot be read, a
    // line that is not KEY=VALUE, an unknown key or a bad value.
    bool Load(const std::string& path);
    // Sets one key from its text; false for an unknown key. Throws std::invalid_argument on
    // a bad value.
    bool Set(const std::string& key, const std::string& value);
    // Writes the whole file atomically with mode 0600. Throws on failure.
    void Save(const std::string& path) const;
    // Clamps the numbers into their ranges.
    void Normalize();
};

// The password hashes alone (PasswordHash, AdminPasswordHash), for a server whose settings
// file is read-only and whose state lives in a folder of its own. Loading replaces the hashes
// the file names and returns false when it does not exist; it throws like
// TServerConfig::Load, also for any other key. Saving writes the file atomically, mode 0600.
// Every setting's key with one line that explains it, in the order the settings file lists
// them; written above each key.
const std::vector<std::pair<std::string, std::string>>& SettingExplanations();

bool LoadPasswordHashes(const std::string& path, TServerConfig& config);
void SavePasswordHashes(const std::string& path, const TServerConfig& config);

// The text of chorvanta-server --help: the options with their defaults (the settings file, the
// port) and where the server writes its files.
std::string UsageText();

// Compares dotted version texts number by number ("1.2.0" < "1.10"); a missing number is 0.
// Returns false in ok when either text is not a dotted list of numbers.
int CompareVersions(std::string_view a, std::string_view b, bool& ok);

}  // namespace orvane::server
