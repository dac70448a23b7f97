#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::util {

// A write to the settings file that the file system refused. The text names the file.
class EIniWrite : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An INI file as Windows writes them: "[Section]" lines and "key=value" lines, names matched
// without regard to ASCII letter case, values trimmed of surrounding blanks, CRLF or LF line
// ends. Every line the program does not change (comments, blank lines, foreign sections and
// keys, their order) is written back as it was read, so other programs' and other parts'
// settings survive a rewrite. Keys are taken literally: "H[0]" is just a key name.
class TIniFile {
  public:
    TIniFile() = default;

    // Reads the file; a missing file, or one LoadIniFile refuses, gives an empty one.
    static TIniFile Load(const std::string& path);
    static TIniFile Parse(std::string_view text);

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // Decimal (or 0x/$ hexadecimal) integers; anything else reads as the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // An integer where any value but 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Replaces the value of the key, or adds the key at the end of its section, or adds the
    // section at the end of the file. Line breaks in a value become blanks, so a value can
    // never add lines of its own.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    bool SectionExists(std::string_view section) const;
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    // The whole file as it would be written.
    std::string Text() const;

    // Every line in file order, as a reader that takes the file line by line sees it.
    struct TEntry {
        enum class TKind { Blank, Comment, Section, Setting, Other };
        TKind Kind = TKind::Blank;
        std::size_t Number = 0;  // 1 for the first line
        std::string Key;         // of a Setting, trimmed
        std::string Value;       // of a Setting, trimmed
        std::string Text;        // the line without its line end
    };
    std::vector<TEntry> Entries() const;

    // Replaces the file at path with Text() through WriteFileAtomically, so the old file
    // stays whole until the new one is complete. Creates a missing folder. Throws EIniWrite
    // "Unable to write to <path>"; what stands at path and is no settings file LoadIniFile
    // would read (a folder, a device, a FIFO, a file above MaxIniFileBytes) is never replaced.
    void Save(const std::string& path) const;

  private:
    struct TLine {
        std::string Text;  // without its line end
    };
    // Index of the "[section]" line, or npos. Lines before any section belong to no section.
    std::size_t FindSection(std::string_view section) const;
    // Index of the first "key=" line of the section starting at sectionLine, or npos.
    std::size_t FindKey(std::size_t sectionLine, std::string_view key) const;
    // One past the last line of the section that is not blank (where a new key goes).
    std::size_t SectionInsertPoint(std::size_t sectionLine) const;
    std::size_t SectionEnd(std::size_t sectionLine) const;

    std::vector<TLine> lines_;
    bool crlf_ = false;
    bool bom_ = false;
};

// A settings file is a few kilobytes; a larger one is not read.
constexpr std::size_t MaxIniFileBytes = 1024 * 1024;

struct TIniLoad {
    TIniFile File;
    // Why the file was not read: not a regular file (a folder, a device, a FIFO), larger than
    // MaxIniFileBytes, or unreadable. Empty when it was read or does not exist.
    std::string Refused;
};
// Reads the settings file at path without ever blocking or reading more than
// MaxIniFileBytes, and without touching what it refuses.
TIniLoad LoadIniFile(const std::string& path);

}  // namespace orvane::util
