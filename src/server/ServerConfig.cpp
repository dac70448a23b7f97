/*
 * Reads and writes the INI settings files of chorvanta-server and compares client version texts.
 * ReadSettings turns the file into lines with TIniFile and hands each KEY=VALUE to a setter
 * callback. TServerConfig::Load passes Set, which knows every key, and then clamps the numbers
 * with Normalize. LoadPasswordHashes passes a setter that knows only the two hash keys. Save and
 * SavePasswordHashes build the text in memory and hand it to WriteFileAtomically with the same
 * private file mode.
 */
#include "server/ServerConfig.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "util/AtomicFile.h"
#include "util/IniFile.h"

namespace orvane::server {
namespace {

// Both writers use this, since both files hold password hashes; mode 0600 keeps them readable by
// the owner only.
constexpr util::TAtomicWrite PrivateFile{.Mode = 0600, .GiveToFolderOwner = true};

// Strips spaces, tabs and CRs from both ends, so " a\r" gives "a"; an all-blank text gives "".
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Keeps a value or an error text on one line. Without it, a Name of "x\nPort=1" would save as a
// second setting that Load would read back.
std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

// from_chars must consume the whole text, so "12x", " 5" and "+5" all throw. The INT range check
// lets Set cast the result to int without losing value; where long is wider, "3000000000" parses
// but is refused here.
long ParseInt(const std::string& key, const std::string& value) {
    long v = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || p != value.data() + value.size() || v < INT_MIN || v > INT_MAX)
        throw std::invalid_argument("bad number for " + key + ": " + OneLine(value));
    return v;
}

// Calls set(key, value) for each KEY=VALUE line; blank lines, comments (; #) and section
// headers are skipped. Returns false when the file does not exist. Throws std::runtime_error
// naming the file and line for a line that is not a setting, a key set() does not know
// (false) or a value it refuses (std::invalid_argument): a misspelt key would otherwise leave
// its default in force unnoticed.
bool ReadSettings(const std::string& path,
                  const std::function<bool(const std::string&, const std::string&)>& set) {
    // A missing file is told apart from one that exists but cannot be opened. Only the missing
    // case returns false and keeps the defaults.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (access(path.c_str(), F_OK) != 0) return false;
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    // bad() after the copy catches a read error in the middle of the file, which opening alone
    // would not reveal.
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    for (const auto& line : util::TIniFile::Parse(text.str()).Entries()) {
        auto fail = [&path, &line](const std::string& what) {
            throw std::runtime_error(path + " line " + std::to_string(line.Number) + ": " + what);
        };
        using TKind = util::TIniFile::TEntry::TKind;
        // Blank, comment and section-header lines are skipped by the next check. Only lines
        // TIniFile could not classify are refused.
        if (line.Kind == TKind::Other)
            fail("not a setting (KEY=VALUE): " + OneLine(Trim(line.Text)));
        if (line.Kind != TKind::Setting) continue;
        // An invalid_argument from set, such as a bad number, is rethrown as runtime_error with
        // the file and line. Callers then see a single exception type.
        try {
            if (!set(line.Key, line.Value)) fail("unknown setting " + OneLine(line.Key));
        } catch (const std::invalid_argument& e) {
            fail(e.what());
        }
    }
    return true;
}

}  // namespace

// Normalize runs only after a file was actually read. A missing file returns false and leaves the
// fields untouched.
bool TServerConfig::Load(const std::string& path) {
    if (!ReadSettings(path, [this](const std::string& key, const std::string& value) {
            return Set(key, value);
        }))
        return false;
    Normalize();
    return true;
}

// Applies one key. A key given twice takes its last value, since each line overwrites the field.
bool TServerConfig::Set(const std::string& key, const std::string& value) {
    if (key == "Name")
        Name = value;
    else if (key == "Port") {
        long p = ParseInt(key, value);
        // The cap of 65534 leaves room for the UDP port Port + 1 within 16 bits.
        if (p < 0 || p > 65534) throw std::invalid_argument("Port must be 0..65534");
        Port = static_cast<std::uint16_t>(p);
    } else if (key == "MaxPlayers")
        MaxPlayers = static_cast<int>(ParseInt(key, value));
    else if (key == "MaxRooms")
        MaxRooms = static_cast<int>(ParseInt(key, value));
    else if (key == "RoomsFile")
        RoomsFile = value;
    else if (key == "PasswordHash")
        PasswordHash = value;
    else if (key == "AdminPasswordHash")
        AdminPasswordHash = value;
    else if (key == "MinClientVersion")
        MinClientVersion = value;
    else if (key == "MaxClientVersion")
        MaxClientVersion = value;
    else if (key == "LoginTimeoutSec")
        LoginTimeoutSec = static_cast<int>(ParseInt(key, value));
    else if (key == "IdleTimeoutSec")
        IdleTimeoutSec = static_cast<int>(ParseInt(key, value));
    else if (key == "KeepaliveSec")
        KeepaliveSec = static_cast<int>(ParseInt(key, value));
    else if (key == "SendQueueLimit")
        SendQueueLimit = static_cast<std::size_t>(std::max(1L, ParseInt(key, value)));
    else if (key == "RequestsPerSecond")
        RequestsPerSecond = static_cast<int>(ParseInt(key, value));
    else if (key == "RequestBurst")
        RequestBurst = static_cast<int>(ParseInt(key, value));
    else if (key == "MaxPendingChecks")
        MaxPendingChecks = static_cast<int>(ParseInt(key, value));
    else if (key == "MaxPendingChecksPerAddress")
        MaxPendingChecksPerAddress = static_cast<int>(ParseInt(key, value));
    else
        return false;
    return true;
}

// Most settings are stored by Set exactly as read, and the ranges are enforced only here.
void TServerConfig::Normalize() {
    MaxPlayers = std::clamp(MaxPlayers, 1, 255);
    MaxRooms = std::clamp(MaxRooms, 1, 255);
    LoginTimeoutSec = std::max(1, LoginTimeoutSec);
    IdleTimeoutSec = std::max(1, IdleTimeoutSec);
    KeepaliveSec = std::max(1, KeepaliveSec);
    // Set already maps values below 1 to 1 before the size_t cast; this raises anything under 4096
    // to 4096, so "SendQueueLimit=-5" ends up as 4096.
    SendQueueLimit = std::max<std::size_t>(SendQueueLimit, 4096);
    RequestsPerSecond = std::clamp(RequestsPerSecond, 1, 1000000);
    RequestBurst = std::clamp(RequestBurst, 1, 1000000);
    MaxPendingChecks = std::clamp(MaxPendingChecks, 1, 1024);
    // Must follow the MaxPendingChecks clamp, because it is the upper bound here and must already
    // be at least 1 for std::clamp. For example, 2000 and 4000 become 1024 and 1024.
    MaxPendingChecksPerAddress = std::clamp(MaxPendingChecksPerAddress, 1, MaxPendingChecks);
}

const std::vector<std::pair<std::string, std::string>>& SettingExplanations() {
    // A function-local static, built on the first call and shared after that. Its order is the
    // order Save writes the keys in.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"Name", "The server's name, sent to each player at login."},
        {"Port", "TCP port for control; voice uses the UDP port above it (0: any free port)."},
        {"MaxPlayers", "Players at once (1..255); a login beyond it is refused as \"full\"."},
        {"MaxRooms", "Rooms at most (1..255), the first room included."},
        {"RoomsFile",
         "File of the rooms created by admins, relative to the state folder; saved by the "
         "admin's \"save\" and when the server stops."},
        {"PasswordHash",
         "Hash of the server password (empty: no password); set with --set-password."},
        {"AdminPasswordHash", "Hash of the admin password; set with --set-admin-password."},
        {"MinClientVersion", "Oldest client version let in."},
        {"MaxClientVersion", "Newest client version let in."},
        {"LoginTimeoutSec", "Seconds a new connection has to finish its login."},
        {"IdleTimeoutSec",
         "Seconds without a frame or datagram from a player before it is dropped."},
        {"KeepaliveSec", "Seconds between the server's voice keepalives (liveness and ping)."},
        {"SendQueueLimit",
         "Bytes waiting to be sent to one client before that client is dropped as not reading."},
        {"RequestsPerSecond", "Requests a connection may make per second, on average."},
        {"RequestBurst", "Requests a connection may make at once before the rate applies."},
        {"MaxPendingChecks", "Password checks running at once, for all connections."},
        {"MaxPendingChecksPerAddress", "Password checks running at once from one address."},
    };
    return table;
}

void TServerConfig::Save(const std::string& path) const {
    // String values pass through OneLine so a newline cannot split a line; numbers are written as
    // they stand after Normalize.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"Name", OneLine(Name)},
        {"Port", std::to_string(Port)},
        {"MaxPlayers", std::to_string(MaxPlayers)},
        {"MaxRooms", std::to_string(MaxRooms)},
        {"RoomsFile", OneLine(RoomsFile)},
        {"PasswordHash", PasswordHash},
        {"AdminPasswordHash", AdminPasswordHash},
        {"MinClientVersion", OneLine(MinClientVersion)},
        {"MaxClientVersion", OneLine(MaxClientVersion)},
        {"LoginTimeoutSec", std::to_string(LoginTimeoutSec)},
        {"IdleTimeoutSec", std::to_string(IdleTimeoutSec)},
        {"KeepaliveSec", std::to_string(KeepaliveSec)},
        {"SendQueueLimit", std::to_string(SendQueueLimit)},
        {"RequestsPerSecond", std::to_string(RequestsPerSecond)},
        {"RequestBurst", std::to_string(RequestBurst)},
        {"MaxPendingChecks", std::to_string(MaxPendingChecks)},
        {"MaxPendingChecksPerAddress", std::to_string(MaxPendingChecksPerAddress)},
    };
    std::ostringstream o;
    o << "; chorvanta-server settings. Passwords are stored as hashes only; set them with\n"
      << "; chorvanta-server --config FILE --set-password / --set-admin-password.\n"
      << "[Server]\n";
    for (const auto& [key, value] : values) {
        // Writes every explanation whose key matches, as a comment line above the key.
        // ReadSettings skips these comments when the file is read back.
        for (const auto& [k, text] : SettingExplanations())
            if (k == key) o << "; " << text << "\n";
        o << key << "=" << value << "\n";
    }
    util::WriteFileAtomically(path, o.str(), PrivateFile);
}

// Only the two hash keys are accepted; any other key makes ReadSettings throw. No Normalize
// follows, since both fields are plain strings.
bool LoadPasswordHashes(const std::string& path, TServerConfig& config) {
    return ReadSettings(path, [&config](const std::string& key, const std::string& value) {
        if (key == "PasswordHash")
            config.PasswordHash = value;
        else if (key == "AdminPasswordHash")
            config.AdminPasswordHash = value;
        else
            return false;
        return true;
    });
}

void SavePasswordHashes(const std::string& path, const TServerConfig& config) {
    // ReadSettings skips the [Passwords] header and the comment lines, so LoadPasswordHashes reads
    // this file back with no unknown-key error.
    std::ostringstream o;
    o << "; chorvanta-server password hashes, written by the server. Set the passwords with\n"
      << "; chorvanta-server --state-dir DIR --set-password / --set-admin-password.\n"
      << "[Passwords]\n"
      << "PasswordHash=" << config.PasswordHash << "\n"
      << "AdminPasswordHash=" << config.AdminPasswordHash << "\n";
    util::WriteFileAtomically(path, o.str(), PrivateFile);
}

std::string UsageText() {
    // The help text is built from a default-constructed config, so the port and rooms file it
    // names follow the struct's initialisers.
    const TServerConfig defaults;
    const std::string port = std::to_string(defaults.Port);
    return "usage: chorvanta-server [--config FILE] [--state-dir DIR] [--port PORT] [--quiet]\n"
           "       chorvanta-server [--config FILE] [--state-dir DIR] --set-password\n"
           "       chorvanta-server [--config FILE] [--state-dir DIR] --set-admin-password\n"
           "\n"
           "  --config FILE          settings file (default chorvanta-server.ini in the working\n"
           "                         folder); without --state-dir it is created with defaults\n"
           "                         when missing and also holds the password hashes\n"
           "  --state-dir DIR        folder for the rooms file and the password hashes\n"
           "                         (passwords.ini); the settings file is then only read and\n"
           "                         must exist\n"
           "  --port PORT            TCP port for this run (default: Port= of the settings file,\n"
           "                         " +
           port +
           " when it has none); UDP uses PORT + 1\n"
           "  --set-password         read a new server password from stdin (empty: no password),\n"
           "                         store its hash and exit; typed at a terminal, it is not "
           "shown\n"
           "  --set-admin-password   the same for the admin password (which cannot be empty)\n"
           "  --quiet                no log lines\n"
           "  --help                 this text\n"
           "\n"
           "Started without --config and --state-dir, the server writes into the working folder:\n"
           "its settings (chorvanta-server.ini, when missing), the generated admin password\n"
           "(admin-password) and the rooms (" +
           defaults.RoomsFile +
           ").\n"
           "Without an admin password the first start generates one and writes it to the file\n"
           "admin-password in the state folder (the settings file's folder without --state-dir),\n"
           "readable only by the server's user; the log names the file, never the password. Only\n"
           "hashes are stored. SIGTERM and SIGINT stop the server and save the rooms.\n"
           "Exit status: 0 after a clean stop, 1 when the server failed, 2 for bad arguments or\n"
           "settings.\n";
}

// Example: "1.2.0" against "1.10" compares 1 with 1, then 2 with 10, and returns -1. "1.0" against
// "1" compares 0 with the missing 0 and returns 0. Whenever ok ends up false, the result is 0.
int CompareVersions(std::string_view a, std::string_view b, bool& ok) {
    ok = true;
    auto next = [&ok](std::string_view& s) -> long {
        // Once a text runs out, its part is 0. The shorter text therefore compares as if padded
        // with zeros.
        if (s.empty()) return 0;
        auto dot = s.find('.');
        std::string_view part = s.substr(0, dot);
        // After the last dot the rest becomes empty, which ends the loop when both texts are used
        // up.
        s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
        long v = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // An empty part, as in "1..2", a non-digit part, or a leading '-' marks the text as not a
        // version.
        if (part.empty() || ec != std::errc() || p != part.data() + part.size() || v < 0)
            ok = false;
        return v;
    };
    // An empty text is refused outright; otherwise two empty texts would compare equal with ok
    // still true.
    if (a.empty() || b.empty()) ok = false;
    while (ok && (!a.empty() || !b.empty())) {
        long x = next(a), y = next(b);
        if (!ok) break;
        // The first differing number decides the result, so later parts are not checked for
        // validity.
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace orvane::server
