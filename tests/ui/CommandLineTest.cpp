#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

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

TEST(StartOptions, PasswordFileFirstLineOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    std::ofstream(path.toStdString()) << "s3cret\r\nsecond line\n";
    EXPECT_EQ(ReadPasswordFile(path), "s3cret");
    std::ofstream(path.toStdString(), std::ios::trunc) << "";
    EXPECT_EQ(ReadPasswordFile(path), "");
    std::ofstream(path.toStdString(), std::ios::trunc) << std::string(5000, 'x');
    EXPECT_THROW(ReadPasswordFile(path), std::runtime_error);
    EXPECT_THROW(ReadPasswordFile(dir.filePath("missing")), std::runtime_error);
}
