#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::server {

struct TRoomEntry {
    std::uint8_t Id = 0;  // 1..255
    std::string Name;     // up to 30 single-byte characters
};

// The rooms file: one room a line, "id<TAB>name", the name with backslash escapes (\\xHH)
// for control bytes and backslashes so any name survives. The order of the lines is the
// order of the rooms; the first is where new players start.
std::string EncodeRooms(const std::vector<TRoomEntry>& rooms);
// Skips malformed lines, ids outside 1..255 and repeated ids; cuts names to 30 characters.
std::vector<TRoomEntry> DecodeRooms(const std::string& text);

// Returns false when the file does not exist; throws when it cannot be read.
bool LoadRoomsFile(const std::string& path, std::vector<TRoomEntry>& rooms);
// Atomic replace (temporary file, fsync, rename). Throws on failure.
void SaveRoomsFile(const std::string& path, const std::vector<TRoomEntry>& rooms);

}  // namespace orvane::server
