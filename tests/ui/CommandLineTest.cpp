#include <gtest/gtest.h>

#include "ui/CommandLine.h"
#include "ui/VersionInfo.h"

using namespace orvane::ui;

TEST(StartOptions, ConnectArgumentsAndLinks) {
    struct Case {
        QStringList args;
        bool connect;
        const char* server;
        const char* name;
    } cases[] = {
        {{}, false, "", ""},
        {{"--connect", "voice.example.org:9000", "--name", "alice"},
         true,
         "voice.example.org:9000",
         "alice"},
        {{"--connect", "[::1]:8765"}, true, "[::1]:8765", ""},
        {{"chorvanta://bob@10.0.0.2:8800"}, true, "10.0.0.2:8800", "bob"},
        {{"chorvanta://10.0.0.2"}, true, "10.0.0.2", ""},
        {{"chorvanta://J%C3%BCrgen@host/"}, true, "host", "J\xc3\xbcrgen"},
        {{"chorvanta://[::1]:9000"}, true, "[::1]:9000", ""},
        // The name may also come as a parameter, as web pages write links.
        {{"chorvanta://host/?name=x"}, true, "host", "x"},
        {{"chorvanta://host:9000?name=J%C3%BCrgen%20K"}, true, "host:9000", "J\xc3\xbcrgen K"},
        {{"chorvanta://bob@host/?name=bob"}, true, "host", "bob"},
        {{"chorvanta://host/?name="}, true, "host", ""},
        {{"--connect", "host", "--name", "ann", "--version"}, true, "host", "ann"},
    };
    for (const auto& c : cases) {
        const TStartParse p = ParseStartOptions(c.args);
        ASSERT_TRUE(p.Options) << c.args.join(' ').toStdString() << ": " << p.Error.toStdString();
        EXPECT_EQ(p.Options->Connect, c.connect);
        EXPECT_EQ(p.Options->Server, QString::fromUtf8(c.server));
        EXPECT_EQ(p.Options->Name, QString::fromUtf8(c.name));
    }
}

TEST(StartOptions, RefusesPasswordsAndNonsense) {
    const QStringList bad[] = {
        {"--password", "secret"},
        {"--password=secret"},
        {"chorvanta://bob:secret@host"},
        {"chorvanta://host/?password=secret"},
        {"chorvanta://ann@host/?name=bob"},
        {"chorvanta://host/?name=ann&name=bob"},
        {"http://host"},
        {"chorvanta://"},
        {"--connect"},
        {"--password-file", "/tmp/pw"},
        {"--bogus"},
    };
    for (const auto& args : bad) {
        const TStartParse p = ParseStartOptions(args);
        EXPECT_FALSE(p.Options) << args.join(' ').toStdString();
        EXPECT_FALSE(p.Error.isEmpty());
        EXPECT_FALSE(p.Error.contains("secret")) << "the error must not repeat the password";
    }
}

// A link's %0A, %0D and %00 would reach the server inside the name; so would the same
// characters given to --name.
TEST(StartOptions, NamesWithControlCharactersAreRefused) {
    const QStringList bad[] = {
        {"chorvanta://bob%0Akick@host"},       {"chorvanta://bob%0D@host"},
        {"chorvanta://bob%00x@host"},          {"chorvanta://rtl%E2%80%AEexe.live@host"},
        {"chorvanta://host/?name=bob%0Akick"}, {"--connect", "host", "--name", "tab\there"},
    };
    for (const auto& args : bad) {
        const TStartParse p = ParseStartOptions(args);
        EXPECT_FALSE(p.Options) << args.join(' ').toStdString();
        EXPECT_TRUE(p.Error.startsWith("a name cannot hold control characters"))
            << p.Error.toStdString();
    }
}

// What a link carries beyond the server and the name is left out and said so, not silently.
TEST(StartOptions, ALinksOtherPartsAreNamedAsIgnored) {
    const TStartParse p =
        ParseStartOptions({"chorvanta://host/Lobby?room=2&name=ann&x%0A%1B%5B2J=1"});
    ASSERT_TRUE(p.Options) << p.Error.toStdString();
    EXPECT_EQ(p.Options->Name, "ann");
    ASSERT_EQ(p.Ignored.size(), 3) << p.Ignored.join('|').toStdString();
    EXPECT_TRUE(p.Ignored[0].contains("\"room\" is ignored")) << p.Ignored[0].toStdString();
    EXPECT_EQ(p.Ignored[1],
              "the link's \"x??[2J\" is ignored: only name=NAME is understood "
              "after the \"?\"");  // no control character reaches the terminal
    EXPECT_EQ(p.Ignored[2], "the link's path \"/Lobby\" is ignored");
    EXPECT_TRUE(ParseStartOptions({"chorvanta://host/?name=ann"}).Ignored.isEmpty());
}

TEST(StartOptions, VersionIsAnOptionAndItsLineIsTheAboutBoxVersion) {
    const TStartParse p = ParseStartOptions({"--version"});
    ASSERT_TRUE(p.Options);
    EXPECT_TRUE(p.Options->Version);
    EXPECT_FALSE(p.Options->Connect);
    EXPECT_EQ(VersionLine(),
              "orvane " + QString::fromStdString(VersionInfo().VersionText()).trimmed() + "\n");
    EXPECT_TRUE(StartUsage().contains("--version"));
}

namespace orvane::ui {
namespace {

TEST(StartOptions, TheToolkitsOwnOptionsArePassedOn) {
    struct TCase {
        QStringList Args, Toolkit, Program;
    };
    const std::vector<TCase> cases = {
        {{"-style", "fusion", "--name", "ann"}, {"-style", "fusion"}, {"--name", "ann"}},
        {{"--style=Fusion", "-stylesheet", "dark.qss"},
         {"-style", "Fusion", "-stylesheet", "dark.qss"},
         {}},
        {{"chorvanta://ann@host", "-platform", "offscreen"},
         {"-platform", "offscreen"},
         {"chorvanta://ann@host"}},
        // Others stay the program's, which refuses what it does not know.
        {{"-display", ":1", "-reverse"}, {}, {"-display", ":1", "-reverse"}},
        {{"-style"}, {}, {"-style"}},
    };
    for (const TCase& c : cases) {
        const TToolkitSplit split = SplitToolkitOptions(c.Args);
        EXPECT_EQ(split.Toolkit, c.Toolkit) << c.Args.join(' ').toStdString();
        EXPECT_EQ(split.Program, c.Program) << c.Args.join(' ').toStdString();
    }
}

}  // namespace
}  // namespace orvane::ui
