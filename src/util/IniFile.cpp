/*
 * Keeps a settings file as its list of lines, so reading and writing keys leaves comments, blank
 * lines, order and the spelling of names as they were. Parse splits text into lines and records a
 * UTF-8 BOM and CRLF endings; Text puts both back. Each lookup scans the lines again: a section
 * runs from its header to the next header, and names compare case-insensitively in ASCII.
 * LoadIniFile checks the file both before and after opening it, and Save writes through
 * WriteFileAtomically.
 */
#include "util/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/AtomicFile.h"

namespace orvane::util {
namespace {

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// This is ASCII only, so any other byte, including those of UTF-8 letters, must match exactly.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// The name of a "[name]" line, or nothing when the line is no section header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    const auto close = line.find(']');
    // A header without ']' still counts and takes the rest of the line as its name, so "[Audio"
    // names "Audio"; any text after ']' is ignored.
    return Trim(close == npos ? line : line.substr(0, close));
}

bool IsComment(std::string_view line) {
    line = Trim(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    // Headers and comments are excluded first, so "[a=b]" and "; a=b" are never settings.
    if (IsComment(line) || SectionName(line)) return std::nullopt;
    const auto eq = line.find('=');
    if (eq == npos) return std::nullopt;
    // Only the first '=' splits the line, so "k=a=b" gives key "k" and value "a=b".
    return std::make_pair(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
}

// Accepts an optional sign, then decimal digits or hex digits after "0x" or "$", and returns only
// values that fit into int after the range checks below.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    // At most ten digits keep the value below 16^10 before the range checks, so n cannot overflow
    // int64.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && Upper(c) >= 'A' && Upper(c) <= 'F')
            d = Upper(c) - 'A' + 10;
        else
            return std::nullopt;
        n = n * base + d;
    }
    if (base == 16) {
        if (n > UINT32_MAX) return std::nullopt;
        // Hex is read as 32 raw bits: "$FFFFFFFF" is 4294967295 and is stored as -1.
        n = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    } else if (n > static_cast<std::int64_t>(INT_MAX) + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    // The sign is applied after the hex cast, so "-$FF" gives -255 and "-$FFFFFFFF" gives 1.
    return negative ? -n : n;
}

// Line breaks become blanks so that a value cannot start new lines in the file.
std::string CleanValue(std::string_view value) {
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    return v;
}

void MakeDirectories(const std::string& dir) {
    struct stat st {};
    // Recurses up to the first folder that exists, then creates each missing level with mode 0700
    // on the way back; the result of mkdir is not checked here.
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
    MakeDirectories(DirectoryOf(dir));
    ::mkdir(dir.c_str(), 0700);
}

// A symbolic link to the settings file stays a link: the file it points to is replaced.
std::string ResolveLink(const std::string& path) {
    struct stat st {};
    // Only a link is resolved; any other path, or a link that realpath cannot resolve, comes back
    // unchanged.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string r(real);
    std::free(real);
    return r;
}

[[noreturn]] void Refused(const std::string& path) {
    throw EIniWrite("Unable to write to " + path);
}

// An empty string means the file may be read or replaced.
std::string NotASettingsFile(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (static_cast<std::uint64_t>(st.st_size) > MaxIniFileBytes)
        return "it is larger than 1 MiB, which no settings file is";
    return "";
}

}  // namespace

// A missing file is not an error: it returns with Refused empty. Every other problem sets Refused
// and returns before anything is parsed.
TIniLoad LoadIniFile(const std::string& path) {
    TIniLoad result;
    auto refuse = [&](const std::string& why) {
        result.Refused = path + ": " + why;
        return result;
    };
    // Looked at before it is opened, since opening some devices does something.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return result;
        return refuse(std::strerror(errno));
    }
    if (std::string why = NotASettingsFile(st); !why.empty()) return refuse(why);
    // Non-blocking: a FIFO put there meanwhile cannot hold the start up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(std::strerror(errno));
    // The checks run again on the descriptor, because the path may now name a different file from
    // the one stat saw.
    std::string why = ::fstat(fd, &st) == 0 ? NotASettingsFile(st) : std::strerror(errno);
    std::string text;
    while (why.empty()) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The size is also checked while reading, because the file may grow after fstat.
        if (text.size() > MaxIniFileBytes)
            why = "it is larger than 1 MiB, which no settings file is";
    }
    ::close(fd);
    if (!why.empty()) return refuse(why);
    result.File = TIniFile::Parse(text);
    return result;
}

TIniFile TIniFile::Load(const std::string& path) { return LoadIniFile(path).File; }

TIniFile TIniFile::Parse(std::string_view text) {
    TIniFile ini;
    if (text.substr(0, Bom.size()) == Bom) {
        ini.bom_ = true;
        text.remove_prefix(Bom.size());
    }
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is kept, and a trailing newline adds no empty line, so
        // "a\nb\n" gives two lines.
        text.remove_prefix(nl == npos ? text.size() : nl + 1);
        // One CRLF line is enough to set crlf_, and Text then ends every line with CRLF.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            ini.crlf_ = true;
        }
        ini.lines_.push_back({std::string(line)});
    }
    return ini;
}

// When a header appears twice, only the first section with that name is ever found.
std::size_t TIniFile::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i].Text);
        if (name && SameName(*name, section)) return i;
    }
    return npos;
}

// Returns the index of the next header, or lines_.size() for the last section.
std::size_t TIniFile::SectionEnd(std::size_t sectionLine) const {
    std::size_t i = sectionLine + 1;
    while (i < lines_.size() && !SectionName(lines_[i].Text)) ++i;
    return i;
}

// Only the first key with the name counts; a later duplicate is never read, changed or deleted.
std::size_t TIniFile::FindKey(std::size_t sectionLine, std::string_view key) const {
    const std::size_t end = SectionEnd(sectionLine);
    for (std::size_t i = sectionLine + 1; i < end; ++i) {
        const auto kv = KeyValue(lines_[i].Text);
        if (kv && SameName(kv->first, key)) return i;
    }
    return npos;
}

std::size_t TIniFile::SectionInsertPoint(std::size_t sectionLine) const {
    std::size_t end = SectionEnd(sectionLine);
    while (end > sectionLine + 1 && Trim(lines_[end - 1].Text).empty()) --end;
    return end;
}

std::optional<std::string> TIniFile::Read(std::string_view section, std::string_view key) const {
    const std::size_t s = FindSection(section);
    if (s == npos) return std::nullopt;
    const std::size_t k = FindKey(s, key);
    if (k == npos) return std::nullopt;
    return std::string(KeyValue(lines_[k].Text)->second);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
    auto v = Read(section, key);
    return v ? *v : defaultValue;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const auto v = Read(section, key);
    if (!v) return defaultValue;
    const auto n = ParseInteger(*v);
    // A value that cannot be parsed falls back to defaultValue, just as a missing key does.
    return n ? static_cast<int>(*n) : defaultValue;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Any nonzero integer is true; "true" and "yes" are not integers, so they give defaultValue.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + "=" + CleanValue(value);
    std::size_t s = FindSection(section);
    if (s == npos) {
        // A new section is appended at the end of the file, after one blank line unless the last
        // line is already blank.
        if (!lines_.empty() && !Trim(lines_.back().Text).empty()) lines_.push_back({""});
        lines_.push_back({"[" + std::string(section) + "]"});
        lines_.push_back({line});
        return;
    }
    const std::size_t k = FindKey(s, key);
    if (k != npos) {
        // The key keeps the spelling the file gave it.
        const std::string& old = lines_[k].Text;
        // Everything after the first '=' is replaced, while the text before it stays: " Port = 1"
        // written with 2 becomes " Port =2".
        lines_[k].Text = old.substr(0, old.find('=') + 1) + CleanValue(value);
        return;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(SectionInsertPoint(s)), {line});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != npos;
}

std::vector<std::string> TIniFile::Sections() const {
    std::vector<std::string> r;
    for (const auto& l : lines_)
        if (auto name = SectionName(l.Text)) r.emplace_back(*name);
    return r;
}

std::vector<std::string> TIniFile::Keys(std::string_view section) const {
    std::vector<std::string> r;
    const std::size_t s = FindSection(section);
    if (s == npos) return r;
    const std::size_t end = SectionEnd(s);
    for (std::size_t i = s + 1; i < end; ++i)
        if (auto kv = KeyValue(lines_[i].Text)) r.emplace_back(kv->first);
    return r;
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    const std::size_t s = FindSection(section);
    if (s == npos) return;
    const std::size_t k = FindKey(s, key);
    if (k != npos) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(k));
}

void TIniFile::EraseSection(std::string_view section) {
    const std::size_t s = FindSection(section);
    if (s == npos) return;
    // Removes the header and every line up to the next header, including comments and blank lines
    // that stand before that header.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s),
                 lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(s)));
}

std::string TIniFile::Text() const {
    std::string out(bom_ ? Bom : "");
    const char* end = crlf_ ? "\r\n" : "\n";
    for (const auto& l : lines_) out += l.Text + end;
    return out;
}

void TIniFile::Save(const std::string& path) const {
    const std::string target = ResolveLink(path);
    struct stat st {};
    // An existing target that is not a regular file, or is too large, is refused before any folder
    // is created.
    if (::stat(target.c_str(), &st) == 0) {
        if (const std::string why = NotASettingsFile(st); !why.empty())
            throw EIniWrite("Unable to write to " + path + ": " + why + "; it is left as it is");
    }
    MakeDirectories(DirectoryOf(target));
    try {
        WriteFileAtomically(target, Text(), {.KeepOldMode = true});
    } catch (const EFileWrite&) {
        // The EFileWrite text is dropped; the new error names the path as the caller gave it, not
        // the resolved target.
        Refused(path);
    }
}

// Each line is tested in the order Blank, Comment, Section, Setting, Other, so a line that has
// text but no '=' and is neither a header nor a comment ends up as Other; Number counts from 1.
std::vector<TIniFile::TEntry> TIniFile::Entries() const {
    std::vector<TEntry> entries;
    entries.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        TEntry e;
        e.Number = i + 1;
        e.Text = lines_[i].Text;
        if (Trim(e.Text).empty())
            e.Kind = TEntry::TKind::Blank;
        else if (IsComment(e.Text))
            e.Kind = TEntry::TKind::Comment;
        else if (SectionName(e.Text))
            e.Kind = TEntry::TKind::Section;
        else if (const auto kv = KeyValue(e.Text)) {
            e.Kind = TEntry::TKind::Setting;
            e.Key = kv->first;
            e.Value = kv->second;
        } else
            e.Kind = TEntry::TKind::Other;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace orvane::util
