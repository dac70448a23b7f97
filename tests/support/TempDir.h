#pragma once

#include <string>

namespace orvane::test {

// A new private folder (mode 0700) under the test's temporary folder, named after tag; it is
// left in place.
std::string MakeTempFolder(const std::string& tag);

// A private folder for one test, removed with everything in it (read-only parts included)
// when the test ends.
class TTempDir {
  public:
    explicit TTempDir(const std::string& tag = "test");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// A whole file's bytes ("" when it cannot be read) and a file made of text.
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& text);

}  // namespace orvane::test
