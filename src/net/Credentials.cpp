/*
 * Checks user text before it is sent and reads a password file. NameProblem walks a name code
 * point by code point and reports the first forbidden one. PasswordProblem compares only the byte
 * length. ReadPasswordFile checks the file type before and after opening it, and reads only up to
 * the first line end or a little past the cap. Every refusal goes through Refuse, whose message
 * never holds the file's contents. Loose permissions give a warning, not an error.
 */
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

#include "util/Utf8.h"

namespace orvane {
namespace {

bool Forbidden(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || util::ReordersText(c); }

std::string CodePoint(char32_t c) {
    char text[16];
    // %04X pads to at least four hex digits, so 0x9 gives "U+0009". Sixteen bytes fit even eight
    // digits.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("the password file " + path + " " + why);
}

}  // namespace

std::string NameProblem(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const auto decoded = util::DecodeUtf8At(name, at);
        if (!decoded) {
            // A byte that does not decode as UTF-8 is skipped alone, so Latin-1 names pass.
            ++at;
            continue;
        }
        if (Forbidden(decoded->Value))
            return "a name cannot hold control characters or characters that reorder text (it "
                   "holds " +
                   CodePoint(decoded->Value) + ")";
        at += decoded->Bytes;
    }
    return "";
}

std::string PasswordProblem(std::string_view password) {
    // The limit counts bytes, not characters: 16 two-byte characters are 32 bytes and are refused.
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
    // O_NONBLOCK keeps open from blocking if the path became a FIFO after stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    std::string text;
    std::string why;
    // This re-checks the file actually opened, and it refills `st`, so the mode check below uses
    // that file's mode.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "is not a regular file";
    // A 5000-byte line with no newline stops after five reads (5120 > 4096) instead of reading the
    // whole file.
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
    // A first line of exactly 4096 bytes passes, and 4097 is refused.
    if (end == std::string::npos ? text.size() > MaxPasswordLineBytes : end > MaxPasswordLineBytes)
        Refuse(path, "has a first line longer than " + std::to_string(MaxPasswordLineBytes) +
                         " bytes, which is no password");
    TPasswordFile result;
    result.Password = text.substr(0, end);
    if (!result.Password.empty() && result.Password.back() == '\r') result.Password.pop_back();
    if (const std::string problem = PasswordProblem(result.Password); !problem.empty())
        Refuse(path, "holds a password the server cannot take whole (" + problem + ")");
    // Any group or other permission bit warns. For example, 0644 is reported as "mode 0644".
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        result.Warning = "warning: the password file " + path + " may be read or changed by " +
                         "other users (mode " + mode + "); make it yours alone: chmod 600 " + path;
    }
    return result;
}

}  // namespace orvane
