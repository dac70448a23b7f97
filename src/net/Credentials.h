#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// What a client sends about its user (the player name, room names, passwords), checked before
// it goes out. The login and request frames carry each as a 30-byte string field.
constexpr std::size_t MaxSentTextBytes = 30;

// Why a player or room name cannot be sent: it holds a control character (C0 such as line
// feed, carriage return, tab or NUL; DEL; C1) or one that changes how the text around it is
// shown (the bidirectional embedding, override and isolate controls, the direction marks, the
// line and paragraph separators), with which a name could pass for another. Empty when it can.
// Bytes that are no UTF-8 are left alone: a Latin-1 name is still a name.
std::string NameProblem(std::string_view name);

// Why a password cannot be sent whole: it is longer than the 30 bytes the protocol carries.
// Empty when it can. Never repeats the password.
std::string PasswordProblem(std::string_view password);

// The longest first line a password file may have.
constexpr std::size_t MaxPasswordLineBytes = 4096;

struct TPasswordFile {
    std::string Password;
    std::string Warning;  // for standard error, empty when there is nothing to warn about
};

// The password in the first line of a file, without its line end (LF or CRLF). Only a regular
// file is read (never a FIFO, a device or a folder, so nothing can block or grow without end),
// and only its first MaxPasswordLineBytes. A file that others may read or change gives a
// warning, as ssh gives for keys. Throws std::runtime_error with a text for the user (which
// never holds the password) when the file cannot be read, is no regular file, its first line
// is too long, or the password is longer than MaxSentTextBytes.
TPasswordFile ReadPasswordFile(const std::string& path);

}  // namespace orvane
