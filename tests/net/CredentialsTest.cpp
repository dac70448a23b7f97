// What the client sends about its user: names that could pass for others, passwords the
// protocol would cut, and password files that are no files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/Credentials.h"
#include "support/TempDir.h"

namespace orvane {
namespace {

// Each case pairs a name with the code point NameProblem must name as "(it holds U+XXXX)". Plain
// non-ASCII, right-to-left script and bytes that are not UTF-8 all pass. Control characters, line
// separators and direction-changing marks are refused.
TEST(Credentials, NamesWithControlOrReorderingCharactersAreRefused) {
    struct TCase {
        std::string Name;
        std::string Found;  // empty: the name may be sent
    };
    // The NUL case passes the length 5 to std::string so that the zero byte stays in the name;
    // built from the bare literal, the string would stop at "bob".
    const std::vector<TCase> cases = {
        {"alice", ""},
        {"J\xC3\xBCrgen \xE6\x9D\x8E", ""},        // Jürgen, a CJK character
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", ""},  // Hebrew: right to left by itself
        {"caf\xE9", ""},                           // Latin-1, no UTF-8: left alone
        {"a b-c_d.e", ""},                         // blanks and punctuation
        {"bob\nkick 3", "U+000A"},                 // %0A from a link
        {"bob\r", "U+000D"},                       // %0D
        {std::string("bob\0x", 5), "U+0000"},      // %00
        {"tab\there", "U+0009"},
        {"del\x7F", "U+007F"},
        {"nel\xC2\x85", "U+0085"},  // C1
        {"rtl\xE2\x80\xAE"
         "exe.live",
         "U+202E"},                                  // right-to-left override
        {"iso\xE2\x81\xA6x\xE2\x81\xA9", "U+2066"},  // isolate
        {"mark\xE2\x80\x8F", "U+200F"},              // right-to-left mark
        {"arabic\xD8\x9C", "U+061C"},                // Arabic letter mark
        {"line\xE2\x80\xA8sep", "U+2028"},
    };
    for (const TCase& c : cases) {
        const std::string problem = NameProblem(c.Name);
        if (c.Found.empty()) {
            EXPECT_EQ(problem, "") << c.Name;
        } else {
            // Only the phrase is looked for, so the rest of the message may change. The isolate
            // case holds both U+2066 and U+2069 and expects U+2066 to be named.
            EXPECT_NE(problem.find("(it holds " + c.Found + ")"), std::string::npos)
                << c.Name << ": " << problem;
        }
    }
}

// The limit counts bytes: 30 bytes pass, and 31 are refused with both numbers in the text. The
// empty password is accepted.
TEST(Credentials, PasswordsLongerThanTheProtocolCarriesAreRefused) {
    EXPECT_EQ(PasswordProblem(""), "");
    EXPECT_EQ(PasswordProblem(std::string(30, 'p')), "");
    const std::string problem = PasswordProblem(std::string(31, 'p'));
    EXPECT_EQ(problem, "the password is 31 bytes long; the server takes at most 30");
    // Characters are not bytes: 16 umlauts are 32 bytes.
    std::string umlauts;
    for (int i = 0; i < 16; ++i) umlauts += "\xC3\xBC";
    // Each "ü" is two bytes in UTF-8, so 16 of them are 32 bytes, over the 30-byte limit.
    EXPECT_NE(PasswordProblem(umlauts), "");
}

// folder_ is declared before dir_, and members are built in declaration order, so the folder
// exists before dir_ reads its path.
class PasswordFile : public ::testing::Test {
  protected:
    // The chmod sets the exact mode after the stream has created the file, whatever the process
    // umask would have left.
    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    // The refusal's text, or "read:<password>|<warning>".
    static std::string Outcome(const std::string& path) {
        // Both outcomes become one string, a read or the text of a std::runtime_error, so each
        // case is a single comparison.
        try {
            const TPasswordFile f = ReadPasswordFile(path);
            return "read:" + f.Password + "|" + f.Warning;
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }
    orvane::test::TTempDir folder_{"pwfile"};
    std::string dir_ = folder_.Path();
};

TEST_F(PasswordFile, OnlyTheBoundedFirstLineOfARegularFileIsRead) {
    // The "\r" of a CRLF ending goes with the "\n". An empty file reads as an empty password, not
    // a refusal. Thirty bytes with no line end are accepted.
    EXPECT_EQ(Outcome(Write("crlf", "s3cret\r\nsecond line\n")), "read:s3cret|");
    EXPECT_EQ(Outcome(Write("empty", "")), "read:|");
    EXPECT_EQ(Outcome(Write("thirty", std::string(30, 'x'))), "read:" + std::string(30, 'x') + "|");
    // A short first line of a large file: the rest is never read.
    const std::string big = Write("big", "short\n");
    // 100 << 20 is 104,857,600 bytes, zero-filled after "short\n". Reading stops at the first line
    // end.
    std::filesystem::resize_file(big, 100 << 20);
    EXPECT_EQ(Outcome(big), "read:short|");

    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zeroLink = dir_ + "/zero";
    // The link points at a device, so the regular-file check must judge the link's target and not
    // the link.
    std::filesystem::create_symlink("/dev/zero", zeroLink);
    const std::string noLine = Write("noline", "");
    // With no line end anywhere, the read must stop once the line passes 4096 bytes instead of
    // scanning all 100 MB.
    std::filesystem::resize_file(noLine, 100 << 20);  // 100 MB of zero bytes, no line end
    const std::string thirtyOne(31, 'y');
    struct TCase {
        std::string Path;
        std::string Refusal;
    };
    const std::vector<TCase> cases = {
        {dir_, "is not a regular file"},
        {fifo, "is not a regular file"},  // would block for ever
        {"/dev/zero", "is not a regular file"},
        {zeroLink, "is not a regular file"},
        {dir_ + "/missing", "cannot be read: No such file or directory"},
        {noLine, "has a first line longer than 4096 bytes, which is no password"},
        {Write("long", std::string(5000, 'x') + "\n"), "has a first line longer than 4096"},
        {Write("31", thirtyOne + "\n"),
         "holds a password the server cannot take whole (the password is 31 bytes long; the "
         "server takes at most 30)"},
    };
    for (const TCase& c : cases) {
        const std::string outcome = Outcome(c.Path);
        // rfind at position 0 tests for a prefix, so "has a first line longer than 4096" matches
        // messages that go on after it.
        EXPECT_EQ(outcome.rfind("the password file " + c.Path + " " + c.Refusal, 0), 0u) << outcome;
        // No refusal text may quote the 31-byte password it refused.
        EXPECT_EQ(outcome.find(thirtyOne), std::string::npos) << "never repeats the password";
    }
}

TEST_F(PasswordFile, AFileOthersMayReadOrChangeIsWarnedAbout) {
    // Each mode gives group or others read or write. "%04o" turns 0644 into "0644" as the message
    // shows it. The same file is rewritten and chmod'ed each round.
    for (const mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
        const std::string path = Write("open", "pw\n", mode);
        char text[8];
        std::snprintf(text, sizeof text, "%04o", mode);
        EXPECT_EQ(Outcome(path), "read:pw|warning: the password file " + path +
                                     " may be read or changed by other users (mode " + text +
                                     "); make it yours alone: chmod 600 " + path);
    }
    // An owner-only mode, even one without write, gets no warning.
    EXPECT_EQ(Outcome(Write("own", "pw\n", 0400)), "read:pw|");
}

}  // namespace
}  // namespace orvane
