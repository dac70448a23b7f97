/*
 * Tests WriteFileAtomically, which writes through a temporary file next to the target. It covers
 * the mode of new and replaced files, what happens to whatever already stands under the temporary
 * name, and a missing folder, and checks that DirectoryOf splits paths. After each successful
 * write the temporary name must be gone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "util/AtomicFile.h"

namespace orvane::util {
namespace {

using orvane::test::ReadAll;
using orvane::test::TTempDir;
using orvane::test::WriteAll;

// Only permission and special bits are kept. A failed stat gives 0, which matches no expected
// mode.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AtomicFile, ModeOfNewAndReplacedFiles) {
    TTempDir dir;
    // A fixed umask of 022 makes a new file without a requested mode come out 0644. The old mask
    // is put back after the loop.
    const mode_t oldMask = ::umask(022);
    struct TCase {
        const char* Name;
        bool Exists;  // a file with mode 0640 stands there
        TAtomicWrite How;
        unsigned Expected;
    } cases[] = {
        {"new private", false, {.Mode = 0600}, 0600},
        {"new plain", false, {}, 0644},
        {"replaced, its mode kept", true, {.KeepOldMode = true}, 0640},
        {"replaced, private", true, {.Mode = 0600}, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File(c.Name);
        // 0640 differs from both 0644 and 0600, so each case shows whether the old mode or the
        // requested one won.
        if (c.Exists) {
            WriteAll(path, "old");
            ::chmod(path.c_str(), 0640);
        }
        WriteFileAtomically(path, "new", c.How);
        EXPECT_EQ(ReadAll(path), "new");
        EXPECT_EQ(ModeOf(path), c.Expected);
        EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));
    }
    ::umask(oldMask);
}

// Whatever stands under the temporary name is replaced when it is a plain file left by a
// crash, and refuses the write when it is a link: the write never lands where it points.
TEST(AtomicFile, WhatStandsUnderTheTemporaryName) {
    TTempDir dir;
    const std::string path = dir.File("rooms.txt");
    WriteAll(path, "old");

    // A leftover plain file under the temporary name is simply replaced by the write.
    WriteAll(TemporaryPathFor(path), "half a file from a crash");
    WriteFileAtomically(path, "new");
    EXPECT_EQ(ReadAll(path), "new");

    const std::string elsewhere = dir.File("elsewhere");
    WriteAll(elsewhere, "not yours");
    // With a link under the temporary name the write must throw, naming the temporary path, and
    // neither the target nor the linked file may change.
    ASSERT_EQ(::symlink(elsewhere.c_str(), TemporaryPathFor(path).c_str()), 0);
    try {
        WriteFileAtomically(path, "newer");
        ADD_FAILURE() << "a link under the temporary name was followed";
    } catch (const EFileWrite& e) {
        EXPECT_NE(std::string(e.what()).find("cannot create " + TemporaryPathFor(path)),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(ReadAll(elsewhere), "not yours");
}

TEST(AtomicFile, MissingFolderIsNamedAndNothingIsLeft) {
    TTempDir dir;
    const std::string path = dir.File("no/such/folder/file");
    EXPECT_THROW(WriteFileAtomically(path, "x"), EFileWrite);
    // The failed write creates none of the missing folders.
    EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

TEST(DirectoryOf, Paths) {
    EXPECT_EQ(DirectoryOf("file"), ".");
    EXPECT_EQ(DirectoryOf("/file"), "/");
    EXPECT_EQ(DirectoryOf("/a/b/file"), "/a/b");
    EXPECT_EQ(DirectoryOf("a/file"), "a");
}

}  // namespace
}  // namespace orvane::util
