/*
 * Makes private temporary folders, named orvane_<tag>_ plus six random characters, under the
 * system's temporary folder. TTempDir owns one such folder and removes it with all its contents.
 * ReadAll and WriteAll read and write a whole file.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

std::string MakeTempFolder(const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("orvane_" + tag + "_XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, hence the mutable string, and makes the folder with
    // mode 0700.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder " + pattern);
    return pattern;
}

TTempDir::TTempDir(const std::string& tag) : path_(MakeTempFolder(tag)) {}

TTempDir::~TTempDir() {
    std::error_code ec;
    // A test may have made parts of it read-only; their contents go too.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    // Removing an entry needs write and search permission on its folder, so those are given first.
    // Errors go to ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace orvane::test
