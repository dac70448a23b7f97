/*
 * Tests TIniFile and its loading and saving. Parsing keeps every line, so untouched text comes
 * back byte for byte, writes change only their own line or append, lookups ignore case and blanks,
 * numbers parse strictly, and values cannot add lines. Loading refuses anything but a regular file
 * of at most MaxIniFileBytes, and saving goes through the atomic writer. A killed process, a
 * read-only folder or a full disk all leave the old file whole. Failures that need a signal,
 * dropped root or a file size limit run in a forked child, leaving the test process untouched.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/AtomicFile.h"
#include "util/IniFile.h"

namespace orvane::util {
namespace {

using orvane::test::ReadAll;
using orvane::test::TTempDir;
using orvane::test::WriteAll;

// The file mixes CRLF line ends, a comment, a blank-padded key and value, lines that are no key,
// and literal brackets in key names, all of which must survive.
const std::string WindowsFile =
    "; written on Windows\r\n"
    "[SoundSettings]\r\n"
    "nMicVol=12\r\n"
    "\r\n"
    "[Other Program]\r\n"
    "Colour = blue \r\n"
    "# not a key\r\n"
    "loose line\r\n"
    "\r\n"
    "[NameHistory]\r\n"
    "H[0]=Alice\r\n";

TEST(IniFile, UntouchedFileIsWrittenBackByteForByte) {
    // Line ends are kept as found, CRLF or LF. A UTF-8 byte-order mark stays in the text yet does
    // not stop the first section being found.
    EXPECT_EQ(TIniFile::Parse(WindowsFile).Text(), WindowsFile);
    const std::string unix = "[a]\nk=v\n\n;c\n";
    EXPECT_EQ(TIniFile::Parse(unix).Text(), unix);
    const std::string bom = "\xEF\xBB\xBF[a]\r\nk=1\r\n";
    const TIniFile withBom = TIniFile::Parse(bom);
    EXPECT_EQ(withBom.ReadInteger("a", "k", 0), 1);
    EXPECT_EQ(withBom.Text(), bom);
}

TEST(IniFile, WritesChangeOnlyTheirOwnLines) {
    TIniFile ini = TIniFile::Parse(WindowsFile);
    ini.WriteInteger("soundsettings", "NMICVOL", 7);        // existing key, other case
    ini.WriteBool("SoundSettings", "MicMute", true);        // new key: end of its section
    ini.WriteString("namehistory", "H[1]", "Bob");          // literal brackets
    ini.WriteString("ServerHistory", "H[0]", "host:9000");  // new section at the end
    // The existing key keeps its own spelling and only its value changes. A new key goes after its
    // section's last key, before the blank line, and a new section is appended after a blank line,
    // in the file's CRLF line ends.
    EXPECT_EQ(ini.Text(),
              "; written on Windows\r\n"
              "[SoundSettings]\r\n"
              "nMicVol=7\r\n"
              "MicMute=1\r\n"
              "\r\n"
              "[Other Program]\r\n"
              "Colour = blue \r\n"
              "# not a key\r\n"
              "loose line\r\n"
              "\r\n"
              "[NameHistory]\r\n"
              "H[0]=Alice\r\n"
              "H[1]=Bob\r\n"
              "\r\n"
              "[ServerHistory]\r\n"
              "H[0]=host:9000\r\n");
}

TEST(IniFile, LookupIgnoresCaseAndBlanks) {
    const TIniFile ini = TIniFile::Parse(WindowsFile);
    // The value is trimmed, so "Colour = blue " reads as blue. Keys lists key lines only, not the
    // comment or loose lines, and Sections keeps file order.
    EXPECT_EQ(ini.ReadString("OTHER PROGRAM", "colour", "?"), "blue");
    EXPECT_EQ(ini.ReadString("namehistory", "h[0]", "?"), "Alice");
    EXPECT_EQ(ini.ReadString("NameHistory", "H[1]", "?"), "?");
    EXPECT_EQ(ini.ReadString("Missing", "H[0]", "?"), "?");
    EXPECT_EQ(ini.Keys("Other Program"), std::vector<std::string>{"Colour"});
    EXPECT_EQ(ini.Sections(),
              (std::vector<std::string>{"SoundSettings", "Other Program", "NameHistory"}));
}

// An optional sign, surrounding blanks, and 0x or $ hex are accepted. Anything out of int range or
// not wholly a number gives the default -99.
TEST(IniFile, IntegersAndBooleans) {
    const struct {
        const char* Value;
        int Expected;
    } cases[] = {
        {"12", 12},
        {" 7 ", 7},
        {"-3", -3},
        {"+4", 4},
        {"0x10", 16},
        {"$1F", 31},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", -99},
        {"abc", -99},
        {"", -99},
        {"12abc", -99},
        {"1.5", -99},
        {"0x", -99},
        {"99999999999", -99},
    };
    for (const auto& c : cases) {
        const TIniFile ini = TIniFile::Parse(std::string("[s]\nk=") + c.Value + "\n");
        EXPECT_EQ(ini.ReadInteger("s", "k", -99), c.Expected) << c.Value;
    }
    // As a boolean, 0 is false and any other integer true, while a value that is no integer gives
    // back the default.
    const TIniFile ini = TIniFile::Parse("[s]\nzero=0\ntwo=2\nneg=-1\nword=yes\n");
    EXPECT_FALSE(ini.ReadBool("s", "zero", true));
    EXPECT_TRUE(ini.ReadBool("s", "two", false));
    EXPECT_TRUE(ini.ReadBool("s", "neg", false));
    EXPECT_TRUE(ini.ReadBool("s", "word", true));
    EXPECT_FALSE(ini.ReadBool("s", "word", false));
}

// Line breaks inside a value must not start a new section or key when the text is parsed back, so
// the value stays a single key.
TEST(IniFile, ValueCannotAddLines) {
    TIniFile ini;
    ini.WriteString("NameHistory", "H[0]", "evil\r\n[SoundSettings]\nnMicVol=20");
    const TIniFile back = TIniFile::Parse(ini.Text());
    EXPECT_FALSE(back.SectionExists("SoundSettings"));
    EXPECT_EQ(back.Keys("NameHistory").size(), 1u);
}

TEST(IniFile, DeleteKeyAndEraseSection) {
    TIniFile ini = TIniFile::Parse(WindowsFile);
    // Deleting the only key leaves its header and the following blank line. Erasing a section
    // removes its header, every line under it and its trailing blank line.
    ini.DeleteKey("SoundSettings", "nMicVol");
    ini.EraseSection("other program");
    EXPECT_EQ(ini.Text(),
              "; written on Windows\r\n[SoundSettings]\r\n\r\n[NameHistory]\r\nH[0]=Alice\r\n");
}

TEST(IniFile, SaveAndLoad) {
    TTempDir dir;
    const std::string path = dir.File("sub/folder/Settings.ini");
    // Loading a missing file gives an empty file, and Save creates the missing folders.
    EXPECT_EQ(TIniFile::Load(path).Text(), "");  // missing file: empty
    TIniFile ini = TIniFile::Parse(WindowsFile);
    ini.WriteInteger("SoundSettings", "nMicVol", 3);
    ini.Save(path);  // creates the folders
    EXPECT_EQ(ReadAll(path), ini.Text());
    EXPECT_EQ(TIniFile::Load(path).ReadInteger("SoundSettings", "nMicVol", 0), 3);
    EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));

    // A link to the settings file stays a link.
    const std::string target = dir.File("real.ini");
    WriteAll(target, "[a]\n");
    const std::string link = dir.File("link.ini");
    // Saving through a link writes the target and leaves the link a link.
    std::filesystem::create_symlink(target, link);
    TIniFile::Parse("[b]\n").Save(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "[b]\n");
}

// Only a regular file of at most 1 MiB is read as settings. Anything else (a folder, a FIFO
// that would block the start, a link to a device that never ends, a huge file) is refused at
// once and never written over, whatever it holds.
TEST(IniFile, OnlyARegularFileOfAtMostOneMebibyteIsReadOrReplaced) {
    TTempDir dir;
    const std::string folder = dir.File("folder"), fifo = dir.File("fifo"), zero = dir.File("zero"),
                      huge = dir.File("huge"), over = dir.File("over"), limit = dir.File("limit");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    WriteAll(huge, "[SoundSettings]\nnMicVol=3\n");
    // A 100 MiB sparse file that begins with valid settings, which are refused all the same.
    std::filesystem::resize_file(huge, 100 << 20);
    WriteAll(over, std::string(MaxIniFileBytes + 1, '\n'));
    // The two lines take 26 bytes, 16 and 10, so this file is exactly MaxIniFileBytes long.
    WriteAll(limit, "[SoundSettings]\nnMicVol=3\n" + std::string(MaxIniFileBytes - 26, '\n'));
    const std::string notRegular = "it is not a regular file";
    const std::string tooLarge = "it is larger than 1 MiB, which no settings file is";
    struct TCase {
        std::string Path;
        std::string Why;
    };
    const std::vector<TCase> cases = {
        {folder, notRegular}, {fifo, notRegular}, {zero, notRegular},
        {huge, tooLarge},     {over, tooLarge},
    };
    for (const TCase& c : cases) {
        // Each refusal names the path and the reason and gives an empty file, and Load agrees.
        // Save throws EIniWrite with the same reason instead of writing.
        const TIniLoad load = LoadIniFile(c.Path);
        EXPECT_EQ(load.Refused, c.Path + ": " + c.Why);
        EXPECT_EQ(load.File.Text(), "");
        EXPECT_EQ(TIniFile::Load(c.Path).Text(), "");
        try {
            TIniFile::Parse("[SoundSettings]\nnMicVol=9\n").Save(c.Path);
            ADD_FAILURE() << c.Path << " was written over";
        } catch (const EIniWrite& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Unable to write to " + c.Path + ": " + c.Why + "; it is left as it is");
        }
    }
    // Afterwards every refused path is still what it was, down to the huge file's first bytes and
    // the over-long file's size.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_symlink(zero));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
    EXPECT_EQ(std::filesystem::file_size(huge), 100u << 20);
    std::string start(26, '\0');
    std::ifstream(huge, std::ios::binary).read(start.data(), 26);
    EXPECT_EQ(start, "[SoundSettings]\nnMicVol=3\n");
    EXPECT_EQ(std::filesystem::file_size(over), MaxIniFileBytes + 1);
    // Exactly 1 MiB is still a settings file.
    const TIniLoad atLimit = LoadIniFile(limit);
    EXPECT_EQ(atLimit.Refused, "");
    EXPECT_EQ(atLimit.File.ReadInteger("SoundSettings", "nMicVol", 0), 3);
    // A FIFO under the temporary name refuses the save instead of holding it for ever.
    const std::string normal = dir.File("normal.ini");
    WriteAll(normal, "[a]\n");
    // The original file must stay unchanged when the save is refused.
    ASSERT_EQ(::mkfifo(TemporaryPathFor(normal).c_str(), 0600), 0);
    EXPECT_THROW(TIniFile::Parse("[b]\n").Save(normal), EIniWrite);
    EXPECT_EQ(ReadAll(normal), "[a]\n");
    // A missing file is no refusal: it is a first start.
    EXPECT_EQ(LoadIniFile(dir.File("missing")).Refused, "");
}

// Runs body in a child process and returns its wait status.
template <typename F>
int InChild(F body) {
    // The child runs body and ends with _exit, which skips exit handlers and static destructors in
    // the child. The parent waits for its status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

const std::string OldFile = "[SoundSettings]\nnMicVol=4\n[NameHistory]\nH[0]=Alice\n";

TEST(IniFile, ProcessKilledBeforeRenameLeavesOldFile) {
    TTempDir dir;
    const std::string path = dir.File("Settings.ini");
    WriteAll(path, OldFile);
    const int status = InChild([&] {
        // WriteTemporary fills only the temporary file, and SIGKILL stops the child before any
        // rename, as a crash would.
        WriteTemporary(path, "[SoundSettings]\nnMicVol=9\n");
        ::raise(SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadAll(path), OldFile);
    EXPECT_EQ(TIniFile::Load(path).ReadString("NameHistory", "H[0]", ""), "Alice");
    // The next save takes over the left-over temporary file.
    TIniFile::Parse("[a]\n").Save(path);
    EXPECT_EQ(ReadAll(path), "[a]\n");
    EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));
}

TEST(IniFile, RefusedWriteLeavesOldFileAndNamesIt) {
    TTempDir dir;
    const std::string folder = dir.File("ro");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/Settings.ini";
    WriteAll(path, OldFile);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // root writes anywhere, so the save runs in a child that gives up root first.
    const int status = InChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        try {
            // Here the message is exactly "Unable to write to" and the path, with no reason added,
            // unlike the refused special files.
            TIniFile::Parse("[SoundSettings]\nnMicVol=9\n").Save(path);
        } catch (const EIniWrite& e) {
            ::_exit(std::string(e.what()) == "Unable to write to " + path ? 0 : 2);
        }
        ::_exit(1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: wrong text, 3: cannot drop root";
    EXPECT_EQ(ReadAll(path), OldFile);
    EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));
}

TEST(IniFile, FullDiskLeavesOldFile) {
    TTempDir dir;
    const std::string path = dir.File("Settings.ini");
    WriteAll(path, OldFile);
    const int status = InChild([&] {
        // The file size limit stands in for a full disk: the write stops part way.
        ::signal(SIGXFSZ, SIG_IGN);
        // A 16-byte file size limit, with SIGXFSZ ignored, makes the write of 4097 bytes fail with
        // an error instead of killing the child.
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        try {
            TIniFile::Parse(std::string(4096, ';') + "\n").Save(path);
        } catch (const EIniWrite&) {
            ::_exit(0);
        }
        ::_exit(1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old file is intact and the partial temporary file has been removed.
    EXPECT_EQ(ReadAll(path), OldFile);
    EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));
}

}  // namespace
}  // namespace orvane::util
