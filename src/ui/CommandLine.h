#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orvane::ui {

// What the command line asks for at start.
struct TStartOptions {
    bool Help = false;
    bool Version = false;
    bool Connect = false;  // --connect or a chorvanta:// link
    QString Server;        // host, host:port or [v6addr]:port
    QString Name;          // empty: not given
    QString PasswordFile;  // empty: no password
};

struct TStartParse {
    std::optional<TStartOptions> Options;
    QString Error;  // set when Options is empty
    // Parts of a link that were left out, one sentence each, for standard error.
    QStringList Ignored;
};

// orvane [--connect HOST[:PORT]] [--name NAME] [--password-file FILE]
// [chorvanta://[NAME@]HOST[:PORT][/?name=NAME]] The password is never taken from the command
// line, where other local users could read it; a name that NameProblem refuses is refused here.
TStartParse ParseStartOptions(const QStringList& args);
QString StartUsage();
// "orvane 1.2.0.0" and a line end: the version the About box shows, with its build flags.
QString VersionLine();

// The toolkit's own options a user may give (-style S, -stylesheet FILE, -platform P, with one
// or two dashes, the value after a blank or "="), taken out of the arguments for the toolkit;
// the rest is the program's. Other toolkit options are not passed on: the X11 platform would
// take the program's "--name" for its own.
struct TToolkitSplit {
    QStringList Toolkit;  // in their order, each option with its value
    QStringList Program;
};
TToolkitSplit SplitToolkitOptions(const QStringList& args);

}  // namespace orvane::ui
