#include <gtest/gtest.h>

#include "ui/CommandLine.h"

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
        {"chorvanta://bob%0Akick@host"},
        {"chorvanta://bob%0D@host"},
        {"chorvanta://bob%00x@host"},
        {"chorvanta://rtl%E2%80%AEexe.live@host"},
        {"--connect", "host", "--name", "tab\there"},
    };
    for (const auto& args : bad) {
        const TStartParse p = ParseStartOptions(args);
        EXPECT_FALSE(p.Options) << args.join(' ').toStdString();
        EXPECT_TRUE(p.Error.startsWith("a name cannot hold control characters"))
            << p.Error.toStdString();
    }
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
