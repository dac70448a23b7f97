// Command line, command lines on standard input, and the statistics texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cli/Command.h"
#include "cli/Options.h"
#include "cli/StatsFormat.h"

namespace orvane::cli {
namespace {

// Takes the arguments by value so each test can pass a brace list of string literals. The list
// holds no program name, so the first element is already parsed as an option.
TParseResult Parse(std::vector<std::string> args) { return ParseOptions(args); }

// Only --server is given, so every other field must come out at its default. Name falls back to
// DefaultPlayerName(), which must not be empty.
TEST(CliOptions, DefaultsAreTheVoiceSettingsDefaults) {
    auto r = Parse({"--server", "example.org"});
    ASSERT_TRUE(r.Options) << r.Error;
    const TCliOptions& o = *r.Options;
    EXPECT_EQ(o.Server, "example.org");
    EXPECT_EQ(o.Port, 8765);
    EXPECT_EQ(o.TickMs, 240);
    EXPECT_EQ(o.Ticks, -1);
    EXPECT_EQ(o.Voice.Activation, 15);
    EXPECT_EQ(o.Voice.InputVolume, 10);
    EXPECT_EQ(o.Voice.OutputVolume, 10);
    EXPECT_FALSE(o.Voice.PushToTalk || o.Voice.Normalize || o.Voice.Boost || o.Mute || o.Frames ||
                 o.Loopback || o.Denoise || o.EchoCancel);
    EXPECT_EQ(o.Name, DefaultPlayerName());
    EXPECT_FALSE(o.Name.empty());
}

// Mixes the "--opt value" and "--opt=value" spellings, as with --mic=a.wav and --output-volume=5,
// to show both are accepted. --tick 0 and --input-volume 0 show zero is allowed. --activation 20
// is accepted here, and 21 is refused in the bad-argument cases.
TEST(CliOptions, EveryOptionIsTaken) {
    auto r = Parse({"--loopback",
                    "--name",
                    "ann",
                    "--mic=a.wav",
                    "--record",
                    "b.wav",
                    "--tick",
                    "0",
                    "--ticks",
                    "12",
                    "--push-to-talk",
                    "--activation",
                    "20",
                    "--input-volume",
                    "0",
                    "--output-volume=5",
                    "--normalize",
                    "--boost",
                    "--mute",
                    "--denoise",
                    "--echo-cancel",
                    "--frames"});
    ASSERT_TRUE(r.Options) << r.Error;
    const TCliOptions& o = *r.Options;
    EXPECT_TRUE(o.Loopback && o.Voice.PushToTalk && o.Voice.Normalize && o.Voice.Boost && o.Mute &&
                o.Denoise && o.EchoCancel && o.Frames);
    EXPECT_EQ(o.Name, "ann");
    EXPECT_EQ(o.MicFile, "a.wav");
    EXPECT_EQ(o.RecordFile, "b.wav");
    EXPECT_EQ(o.TickMs, 0);
    EXPECT_EQ(o.Ticks, 12);
    EXPECT_EQ(o.Voice.Activation, 20);
    EXPECT_EQ(o.Voice.InputVolume, 0);
    EXPECT_EQ(o.Voice.OutputVolume, 5);
}

TEST(CliOptions, SoundDeviceOptions) {
    auto r = Parse({"--loopback", "--audio", "--ring"});
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_TRUE(r.Options->Audio && r.Options->Ring);
    EXPECT_TRUE(r.Options->InputDevice.empty() && r.Options->OutputDevice.empty());

    // Naming a device asks for the devices.
    r = Parse({"--server", "h", "--input-device", "USB Mic", "--output-device=pulse"});
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_TRUE(r.Options->Audio);
    EXPECT_EQ(r.Options->InputDevice, "USB Mic");
    EXPECT_EQ(r.Options->OutputDevice, "pulse");

    // Listing needs no session.
    r = Parse({"--list-devices"});
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_TRUE(r.Options->ListDevices);

    // --ring and --low-delay both need audio, whether from --audio or a device name, and the error
    // names --audio. Giving both at once is refused with "pick one".
    r = Parse({"--loopback", "--ring"});
    EXPECT_FALSE(r.Options);
    EXPECT_NE(r.Error.find("--audio"), std::string::npos) << r.Error;
    r = Parse({"--server", "h", "--output-device", "pulse", "--low-delay"});
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_TRUE(r.Options->LowDelay && !r.Options->Ring);
    r = Parse({"--server", "h", "--low-delay"});
    EXPECT_FALSE(r.Options);
    EXPECT_NE(r.Error.find("--audio"), std::string::npos) << r.Error;
    r = Parse({"--server", "h", "--audio", "--ring", "--low-delay"});
    EXPECT_FALSE(r.Options);
    EXPECT_NE(r.Error.find("pick one"), std::string::npos) << r.Error;
    // An empty device name is refused rather than taken as no device.
    r = Parse({"--loopback", "--input-device", ""});
    EXPECT_FALSE(r.Options);
    EXPECT_NE(r.Error.find("--input-device needs"), std::string::npos) << r.Error;
}

TEST(CliOptions, BadArgumentsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // Ports 0 and 65535 are both refused, and "12x" shows trailing text after the digits is not
    // tolerated. Flags refuse "=value", and an unknown "--bogus=3" is reported by its name only. A
    // bare word is refused as an unknown option. A 31-byte password is refused, and so are names
    // with a line break or U+202E.
    const Case cases[] = {
        {{}, "--server HOST or --loopback"},
        {{"--loopback", "--server", "h"}, "exclude"},
        {{"--server"}, "--server needs"},
        {{"--server", "h", "--port", "0"}, "--port needs"},
        {{"--server", "h", "--port", "65535"}, "--port needs"},
        {{"--server", "h", "--port", "12x"}, "--port needs"},
        {{"--loopback", "--activation", "21"}, "--activation needs"},
        {{"--loopback", "--input-volume", "-1"}, "--input-volume needs"},
        {{"--loopback", "--tick", "fast"}, "--tick needs"},
        {{"--loopback", "--frames=1"}, "takes no value"},
        {{"--loopback", "--bogus"}, "unknown option --bogus"},
        {{"--loopback", "--bogus=3"}, "unknown option --bogus"},
        {{"--loopback", "stray"}, "unknown option stray"},
        {{"--loopback", "--name", ""}, "--name needs"},
        {{"--server", "h", "--password", "pw", "--password-file", "f"}, "exclude"},
        {{"--server", "h", "--password-file", "/nonexistent/pw"}, "cannot be read"},
        // A password file that is no file never blocks or grows: refused on its type.
        {{"--server", "h", "--password-file", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"--server", "h", "--password-file", "/tmp"}, "/tmp is not a regular file"},
        // The server takes 30 bytes of a password; a longer one is not cut silently.
        {{"--server", "h", "--password", std::string(31, 'p')},
         "--password: the password is 31 bytes long; the server takes at most 30"},
        // Names that would reach the server with a line break or reordered text.
        {{"--server", "h", "--name", "bob\nkick"}, "--name: a name cannot hold control"},
        {{"--loopback", "--name",
          "rtl\xE2\x80\xAE"
          "exe.live"},
         "(it holds U+202E)"},
    };
    // Each case must both fail and carry its reason as a substring, so the error text may hold
    // more than the reason.
    for (const Case& c : cases) {
        auto r = Parse(c.args);
        EXPECT_FALSE(r.Options) << c.reason;
        EXPECT_NE(r.Error.find(c.reason), std::string::npos) << r.Error;
    }
}

// The value after an option is taken as it stands, even when it starts with "-" or holds "=", so
// "-p=x" is not read as an option. A repeated --server keeps the last value, and "--password="
// gives an accepted empty password.
TEST(CliOptions, ValuesAreTakenVerbatim) {
    auto r = Parse({"--server", "h", "--password", "-p=x", "--name", "-bob", "--server=h2"});
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_EQ(r.Options->Password, "-p=x");
    EXPECT_EQ(r.Options->Name, "-bob");
    EXPECT_EQ(r.Options->Server, "h2");  // the last one counts
    r = Parse({"--server", "h", "--password="});
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_EQ(r.Options->Password, "");
}

// In the second parse the password text is also the bad --port value, so the port error must not
// quote it.
TEST(CliOptions, PasswordIsNeverEchoedInAnError) {
    auto r = Parse({"--server", "h", "--password"});
    EXPECT_FALSE(r.Options);
    r = Parse({"--server", "h", "--password", "s3cret", "--port", "s3cret"});
    ASSERT_FALSE(r.Options);
    EXPECT_EQ(r.Error.find("s3cret"), std::string::npos);
}

// The file ends its first line with "\r\n" and has a second line. Only "open sesame" is kept, so
// the "\r" and later lines are dropped. The file is removed before the assertion so a failure does
// not leave it behind.
TEST(CliOptions, PasswordFileGivesItsFirstLine) {
    const std::string path = ::testing::TempDir() + "/cli_pw.txt";
    std::ofstream(path) << "open sesame\r\nsecond line\n";
    auto r = Parse({"--server", "h", "--password-file", path});
    std::remove(path.c_str());
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_EQ(r.Options->Password, "open sesame");
}

// --help sets Help even with an unknown option after it. Options is not checked here.
TEST(CliOptions, HelpWins) {
    auto r = Parse({"--help", "--bogus"});
    EXPECT_TRUE(r.Help);
    EXPECT_NE(UsageText().find("--loopback"), std::string::npos);
}

// Surrounding spaces, tabs and "\r" are trimmed, as in "  delete 255 \r". Text after a command is
// kept verbatim, inner double spaces included. A blank line gives None, not Invalid.
TEST(CliCommand, LinesBecomeCommands) {
    struct Case {
        const char* line;
        TCommand::TKind kind;
        int id;
        const char* text;
        bool on;
    };
    const Case cases[] = {
        {"room 3", TCommand::Room, 3, "", false},
        {"  delete 255 \r", TCommand::Delete, 255, "", false},
        {"kick 1", TCommand::Kick, 1, "", false},
        {"stats 7", TCommand::Stats, 7, "", false},
        {"create Back  Room", TCommand::Create, 0, "Back  Room", false},
        {"admin pw with spaces", TCommand::Admin, 0, "pw with spaces", false},
        {"password", TCommand::Password, 0, "", false},
        {"password new", TCommand::Password, 0, "new", false},
        {"adminpassword x", TCommand::AdminPassword, 0, "x", false},
        {"save", TCommand::Save, 0, "", false},
        {"talk on", TCommand::Talk, 0, "", true},
        {"talk off", TCommand::Talk, 0, "", false},
        {"mute on", TCommand::Mute, 0, "", true},
        {"quit", TCommand::Quit, 0, "", false},
        {"", TCommand::None, 0, "", false},
        {"   \t", TCommand::None, 0, "", false},
    };
    for (const Case& c : cases) {
        TCommand cmd = ParseCommand(c.line);
        EXPECT_EQ(cmd.Kind, c.kind) << c.line;
        EXPECT_EQ(cmd.Id, c.id) << c.line;
        EXPECT_EQ(cmd.Text, c.text) << c.line;
        EXPECT_EQ(cmd.On, c.on) << c.line;
    }
}

TEST(CliCommand, MalformedLinesAreInvalidAndKeepSecrets) {
    // Ids must be plain numbers from 1 to 255: 0, 256, "3x" and -1 are refused. Command words are
    // case-sensitive, and "save" and "quit" take no argument. talk and mute take only "on" or
    // "off". Control bytes or U+202E in create text are refused.
    const char* bad[] = {"room",        "room 0",        "room 256",
                         "room 3x",     "room -1",       "kick abc",
                         "create",      "admin",         "adminpassword",
                         "talk",        "talk maybe",    "mute 1",
                         "save now",    "quit now",      "ROOM 3",
                         "hello world", "create a\x01b", "create x\xE2\x80\xAEy"};
    for (const char* line : bad) {
        TCommand cmd = ParseCommand(line);
        EXPECT_EQ(cmd.Kind, TCommand::Invalid) << line;
        EXPECT_FALSE(cmd.Error.empty()) << line;
    }
    // A misspelled command is unknown, and its error must not quote the rest of the line, since
    // that may be a password.
    EXPECT_EQ(ParseCommand("pasword hunter2").Error.find("hunter2"), std::string::npos);
    // Passwords longer than the 30 bytes the server takes are refused, not cut.
    const std::string longer(31, 'q');
    // For each of the three password commands, 31 bytes is refused while 30 bytes (longer minus
    // one) is accepted. The error gives the length but never the password.
    for (const char* command : {"admin ", "password ", "adminpassword "}) {
        const TCommand cmd = ParseCommand(command + longer);
        EXPECT_EQ(cmd.Kind, TCommand::Invalid) << command;
        EXPECT_NE(cmd.Error.find("31 bytes long"), std::string::npos) << cmd.Error;
        EXPECT_EQ(cmd.Error.find(longer), std::string::npos);
        EXPECT_NE(ParseCommand(command + longer.substr(1)).Kind, TCommand::Invalid);
    }
}

// Without administrator rights the address and port text read "N/A", and the numeric "port" key is
// absent. Numbers appear both raw and as text: 2048 bytes becomes " 2.0 K", with a leading space.
// 0xFFFFFFFF stays raw but its text is "-1". Fields left at their defaults give "00:00:00" and
// "0.00 %".
TEST(CliStats, AddressOnlyForAdministrators) {
    TPlayerStatsReply s;
    s.PlayerId = 4;
    s.Address = "10.0.0.9";
    s.UdpPort = 40000;
    s.PingMs = 12;
    s.TcpBytesSent = 2048;
    s.UdpPacketsSent = 0xFFFFFFFFu;
    auto user = StatsJson(s, "bob", false);
    EXPECT_EQ(user["event"], "stats");
    EXPECT_EQ(user["player"], 4);
    EXPECT_EQ(user["name"], "bob");
    EXPECT_EQ(user["address"], "N/A");
    EXPECT_EQ(user["port_text"], "N/A");
    EXPECT_FALSE(user.contains("port"));
    EXPECT_EQ(user["ping"], "12 ms");
    EXPECT_EQ(user["tcp_bytes_sent"], 2048);
    EXPECT_EQ(user["tcp_bytes_sent_text"], " 2.0 K");
    EXPECT_EQ(user["udp_packets_sent"], 0xFFFFFFFFu);
    EXPECT_EQ(user["udp_packets_sent_text"], "-1");
    EXPECT_EQ(user["connected"], "00:00:00");
    EXPECT_EQ(user["packet_loss_text"], "0.00 %");

    // With administrator rights the real address is shown, and the port appears both as a number
    // and as text.
    auto admin = StatsJson(s, "bob", true);
    EXPECT_EQ(admin["address"], "10.0.0.9");
    EXPECT_EQ(admin["port"], 40000);
    EXPECT_EQ(admin["port_text"], "40000");
}

}  // namespace
}  // namespace orvane::cli
