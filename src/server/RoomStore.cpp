/*
 * Converts the room list to and from a line-per-room text format and reads or atomically replaces
 * the rooms file; decoding drops damaged lines instead of failing.
 */
#include "server/RoomStore.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/ServerConfig.h"
#include "util/AtomicFile.h"

namespace orvane::server {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EncodeRooms(const std::vector<TRoomEntry>& rooms) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const auto& r : rooms) {
        out += std::to_string(r.Id);
        out += '\t';
        for (unsigned char c : r.Name) {
            // Control bytes, DEL and the backslash become \xHH in uppercase hex, so a tab or
            // newline in a name cannot split the line; a tab is written as \x09, while bytes from
            // 0x80 up pass through.
            if (c < 0x20 || c == 0x7F || c == '\\') {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '\n';
    }
    return out;
}

std::vector<TRoomEntry> DecodeRooms(const std::string& text) {
    std::vector<TRoomEntry> rooms;
    bool seen[256] = {};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        unsigned id = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + tab, id);
        // The id text must be consumed up to the tab, so "12a" is refused; the first line with a
        // given id wins and later repeats are skipped.
        if (ec != std::errc() || p != line.data() + tab || id < 1 || id > 255 || seen[id]) continue;
        std::string name;
        bool ok = true;
        for (std::size_t i = tab + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\') {
                // An escape needs three more characters on the line; a short or malformed one
                // discards the whole line, not just the name's tail.
                if (i + 3 >= line.size()) {
                    ok = false;
                    break;
                }
                if (line[i + 1] != 'x' || HexDigit(line[i + 2]) < 0 || HexDigit(line[i + 3]) < 0) {
                    ok = false;
                    break;
                }
                name += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
                i += 3;
            } else if (c != '\r') {
                name += c;
            }
        }
        if (!ok) continue;
        if (name.size() > 30) name.resize(30);
        seen[id] = true;
        rooms.push_back({static_cast<std::uint8_t>(id), std::move(name)});
        if (rooms.size() == 255) break;
    }
    return rooms;
}

bool LoadRoomsFile(const std::string& path, std::vector<TRoomEntry>& rooms) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The open failed: a missing file means no rooms are stored yet, while one that exists but
        // cannot be opened is an error.
        if (access(path.c_str(), F_OK) != 0) return false;
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream all;
    all << in.rdbuf();
    rooms = DecodeRooms(all.str());
    return true;
}

void SaveRoomsFile(const std::string& path, const std::vector<TRoomEntry>& rooms) {
    util::WriteFileAtomically(path, EncodeRooms(rooms), {.Mode = 0644, .GiveToFolderOwner = true});
}

}  // namespace orvane::server
