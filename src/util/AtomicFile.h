#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::util {

// A file that could not be written or replaced. The text says which step failed and why.
class EFileWrite : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TAtomicWrite {
    // Permissions of a new file (the process's umask applies).
    unsigned Mode = 0644;
    // A file that replaces another takes over the old one's permissions where the file system
    // has any (a FAT stick refuses them; that is no reason to refuse the write).
    bool KeepOldMode = false;
    // Written by root into a folder that belongs to someone else (a service's state folder),
    // the file goes to the folder's owner, so the service can still read and replace it.
    bool GiveToFolderOwner = false;
};

// Writes data to path through a temporary file beside it, fsync and rename, so a reader (or
// a crash, or a full disk) sees either the whole old or the whole new content; the rename is
// flushed with the folder. Throws EFileWrite; the temporary file is then removed.
void WriteFileAtomically(const std::string& path, std::string_view data,
                         const TAtomicWrite& how = {});

// The steps of WriteFileAtomically, apart so a test can stop between them: the temporary
// file's path for a target, writing and flushing it, and renaming it over the target.
// The temporary file is opened without following a link and without blocking, so a link or
// a FIFO left under its name refuses the write instead of redirecting or holding it.
std::string TemporaryPathFor(const std::string& path);
void WriteTemporary(const std::string& path, std::string_view data, const TAtomicWrite& how = {});
void ReplaceWithTemporary(const std::string& path);

// The folder part of a path ("." when it has none, "/" for a file in the root).
std::string DirectoryOf(const std::string& path);

}  // namespace orvane::util
