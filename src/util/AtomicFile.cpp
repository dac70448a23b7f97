/*
 * Writes a file by filling a sibling ".tmp" file, flushing it, renaming it over the target and
 * then flushing the folder. WriteTemporary must finish before ReplaceWithTemporary, which finds
 * the same temporary path through TemporaryPathFor. Each failure removes the temporary file and
 * throws EFileWrite.
 */
#include "util/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::util {
namespace {

// Removes the temporary file and throws what went wrong, with errno's text when there is one.
[[noreturn]] void Fail(const std::string& temp, const std::string& what, int error) {
    ::unlink(temp.c_str());
    throw EFileWrite(error ? what + ": " + std::strerror(error) : what);
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "a.ini" gives ".", "/a.ini" gives "/", and "x/y/a.ini" gives "x/y".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string TemporaryPathFor(const std::string& path) { return path + ".tmp"; }

void WriteTemporary(const std::string& path, std::string_view data, const TAtomicWrite& how) {
    const std::string temp = TemporaryPathFor(path);
    const int fd = ::open(
        temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, how.Mode);
    if (fd < 0) throw EFileWrite("cannot create " + temp + ": " + std::strerror(errno));
    auto fail = [&](const std::string& what, int error) {
        ::close(fd);
        Fail(temp, what, error);
    };
    struct stat old {};
    // If stat or fchmod fails, this is ignored and the new file keeps how.Mode.
    if (how.KeepOldMode && ::stat(path.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write makes no progress, so it is reported as ENOSPC and the loop cannot
        // spin.
        if (n <= 0) fail("cannot write " + temp, n < 0 ? errno : ENOSPC);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    struct stat folder {};
    if (how.GiveToFolderOwner && ::geteuid() == 0 &&
        ::stat(DirectoryOf(path).c_str(), &folder) == 0 && folder.st_uid != 0 &&
        ::fchown(fd, folder.st_uid, folder.st_gid) != 0)
        fail("cannot hand " + temp + " to the folder's owner", errno);
    // The data must reach the disk before the rename makes it visible under the real name.
    if (::fsync(fd) != 0) fail("cannot flush " + temp, errno);
    // The descriptor is gone whatever close returns, so Fail is called directly; the fail lambda
    // would close it a second time.
    if (::close(fd) != 0) Fail(temp, "cannot flush " + temp, errno);
}

void ReplaceWithTemporary(const std::string& path) {
    const std::string temp = TemporaryPathFor(path);
    if (::rename(temp.c_str(), path.c_str()) != 0) Fail(temp, "cannot replace " + path, errno);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not treated as an error, because the rename has already
    // taken place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void WriteFileAtomically(const std::string& path, std::string_view data, const TAtomicWrite& how) {
    WriteTemporary(path, data, how);
    ReplaceWithTemporary(path);
}

}  // namespace orvane::util
