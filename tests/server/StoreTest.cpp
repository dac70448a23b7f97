/*
 * Tests persistence and parsing helpers without a running server. It covers the room list encoding
 * and which decoded lines are dropped, version comparison with its success flag, and loading of
 * settings and passwords files, including error messages, clamping and accepted formatting.
 */
#include <gtest/gtest.h>

#include "TestClient.h"
#include "server/RoomStore.h"
#include "server/ServerConfig.h"

namespace orvane::server::test {
namespace {

TEST(RoomStore, AnyNameSurvivesAndBadLinesAreSkipped) {
    std::vector<TRoomEntry> rooms = {
        {3, "Plain"}, {9, "tab\tnew\nline\\back"}, {200, std::string("\x01\x7f\xe9", 3)}, {4, ""}};
    EXPECT_EQ(DecodeRooms(EncodeRooms(rooms)).size(), rooms.size());
    auto back = DecodeRooms(EncodeRooms(rooms));
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        EXPECT_EQ(back[i].Id, rooms[i].Id);
        EXPECT_EQ(back[i].Name, rooms[i].Name);
    }
    // Of these lines only 5 and 7 are kept. Ids 0 and 256 are out of range, the repeated 5, the
    // line without a tab and the bad escape are dropped.
    auto parsed = DecodeRooms("0\tzero\n256\ttoo big\n5\tok\n5\trepeat\nnotab\n6\tbad \\x4\n7\t" +
                              std::string(40, 'n') + "\n");
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].Id, 5);
    // A name longer than 30 characters is cut to 30, not refused.
    EXPECT_EQ(parsed[1].Name, std::string(30, 'n'));
}

TEST(ServerConfig, VersionsCompareByNumber) {
    struct Case {
        const char *A, *B;
        int Expected;
        bool Ok;
    } cases[] = {
        {"1.2.0", "1.2.0", 0, true},  {"1.2", "1.2.0", 0, true}, {"1.10.0", "1.9.9", 1, true},
        {"0.9.9", "1.0.0", -1, true}, {"1..2", "1.0", 0, false}, {"", "1.0", 0, false},
        {"1.x", "1.0", 0, false},     {"-1", "1", 0, false},
    };
    for (auto& c : cases) {
        bool ok = true;
        // ok is cleared when either side fails to parse, and the result is checked only when ok
        // holds. "1.2" equals "1.2.0", and "1.10.0" is above "1.9.9" because parts compare as
        // numbers.
        int r = CompareVersions(c.A, c.B, ok);
        EXPECT_EQ(ok, c.Ok) << c.A << " vs " << c.B;
        if (c.Ok) {
            EXPECT_EQ(r, c.Expected) << c.A << " vs " << c.B;
        }
    }
}

TEST(ServerConfig, SavedSettingsLoadBackAndBadNumbersAreRefused) {
    TTempDir dir;
    TServerConfig c;
    c.Name = "Line\nbreak";
    c.Port = 9000;
    c.MaxPlayers = 255;
    c.PasswordHash = "$argon2id$v=19$m=65536,t=2,p=1$abc$def";
    c.Save(dir.File("s.ini"));
    TServerConfig d;
    ASSERT_TRUE(d.Load(dir.File("s.ini")));
    // The newline in Name is stored as a space, so the reloaded name is "Line break".
    EXPECT_EQ(d.Name, "Line break");
    EXPECT_EQ(d.Port, 9000);
    EXPECT_EQ(d.MaxPlayers, 255);
    EXPECT_EQ(d.PasswordHash, c.PasswordHash);
    // A missing file makes Load return false instead of throwing.
    EXPECT_FALSE(TServerConfig().Load(dir.File("missing.ini")));

    // Each refusal names the file and the line.
    struct Bad {
        const char* Text;
        const char* Message;
    } bad[] = {
        {"[Server]\nPort=12ab\n", "line 2: bad number for Port: 12ab"},
        {"Port=70000\n", "line 1: Port must be 0..65534"},
        {"MaxPlayers=99999999999\n", "line 1: bad number for MaxPlayers"},
        {"; note\nMaxPlayer=10\n", "line 2: unknown setting MaxPlayer"},
        {"[Server]\n\nName Chorvanta\n", "line 3: not a setting (KEY=VALUE): Name Chorvanta"},
    };
    for (const auto& b : bad) {
        orvane::test::WriteAll(dir.File("bad.ini"), b.Text);
        try {
            TServerConfig().Load(dir.File("bad.ini"));
            ADD_FAILURE() << b.Text << " was taken";
        } catch (const std::runtime_error& e) {
            // Each error must contain the path, a space and "line N: …", where N counts from 1 and
            // includes blank and comment lines.
            EXPECT_NE(std::string(e.what()).find(dir.File("bad.ini") + " " + b.Message),
                      std::string::npos)
                << e.what();
        }
    }
    // A byte order mark, CRLF and blanks around the equals sign are fine.
    orvane::test::WriteAll(dir.File("crlf.ini"), "\xEF\xBB\xBFName = Crlf\r\nPort= 9001\r\n");
    TServerConfig crlf;
    ASSERT_TRUE(crlf.Load(dir.File("crlf.ini")));
    EXPECT_EQ(crlf.Name, "Crlf");
    EXPECT_EQ(crlf.Port, 9001);
    orvane::test::WriteAll(dir.File("clamp.ini"), "MaxPlayers=1000\nMaxRooms=0\n");
    TServerConfig e;
    // Values out of range for MaxPlayers and MaxRooms are clamped, 1000 to 255 and 0 to 1, while a
    // bad Port throws.
    e.Load(dir.File("clamp.ini"));
    EXPECT_EQ(e.MaxPlayers, 255);
    EXPECT_EQ(e.MaxRooms, 1);
}

TEST(ServerConfig, PasswordHashesFileReplacesOnlyTheHashesItNames) {
    TTempDir dir;
    TServerConfig saved;
    saved.AdminPasswordHash = "admin-hash";
    SavePasswordHashes(dir.File("passwords.ini"), saved);

    TServerConfig c;
    c.Name = "Kept";
    c.PasswordHash = "from-settings";
    ASSERT_TRUE(LoadPasswordHashes(dir.File("passwords.ini"), c));
    EXPECT_EQ(c.AdminPasswordHash, "admin-hash");
    // The hashes file replaces both hashes even though it names no server password, and it leaves
    // other settings such as Name untouched.
    EXPECT_EQ(c.PasswordHash, "");  // the file says: no server password
    EXPECT_EQ(c.Name, "Kept");
    EXPECT_FALSE(LoadPasswordHashes(dir.File("missing.ini"), c));

    orvane::test::WriteAll(dir.File("mixed.ini"), "AdminPasswordHash=x\nPort=1\n");
    // A passwords file with a key other than a hash is refused by throwing.
    EXPECT_THROW(LoadPasswordHashes(dir.File("mixed.ini"), c), std::runtime_error);
}

}  // namespace
}  // namespace orvane::server::test
