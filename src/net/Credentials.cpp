#include "net/Credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace orvane {
namespace {

// The code point of the valid UTF-8 sequence at text[at] and its length; nothing when the bytes
// there are no such sequence.
std::optional<std::pair<char32_t, std::size_t>> DecodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) return std::make_pair(char32_t{lead}, std::size_t{1});
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return std::make_pair(value, length);
}

bool Forbidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string CodePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("the password file " + path + " " + why);
}

}  // namespace

std::string NameProblem(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const auto decoded = DecodeAt(name, at);
        if (!decoded) {
            ++at;
            continue;
        }
        if (Forbidden(decoded->first))
            return "a name cannot hold control characters or characters that reorder text (it "
                   "holds " +
                   CodePoint(decoded->first) + ")";
        at += decoded->second;
    }
    return "";
}

std::string PasswordProblem(std::string_view password) {
    if (password.size() <= MaxSentTextBytes) return "";
    return "the password is " + std::to_string(password.size()) + " bytes long; the server takes " +
           "at most " + std::to_string(MaxSentTextBytes);
}

TPasswordFile ReadPasswordFile(const std::string& path) {
    // Looked at before it is opened, since opening a FIFO or some devices blocks or acts.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) Refuse(path, "is not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    std::string text;
    std::string why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "is not a regular file";
    while (why.empty() && text.size() <= MaxPasswordLineBytes &&
           text.find('\n') == std::string::npos) {
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::string("cannot be read: ") + std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!why.empty()) Refuse(path, why);
    const std::size_t end = text.find('\n');
    if (end == std::string::npos ? text.size() > MaxPasswordLineBytes : end > MaxPasswordLineBytes)
        Refuse(path, "has a first line longer than " + std::to_string(MaxPasswordLineBytes) +
                         " bytes, which is no password");
    TPasswordFile result;
    result.Password = text.substr(0, end);
    if (!result.Password.empty() && result.Password.back() == '\r') result.Password.pop_back();
    if (const std::string problem = PasswordProblem(result.Password); !problem.empty())
        Refuse(path, "holds a password the server cannot take whole (" + problem + ")");
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        result.Warning = "warning: the password file " + path + " may be read or changed by " +
                         "other users (mode " + mode + "); make it yours alone: chmod 600 " + path;
    }
    return result;
}

}  // namespace orvane
