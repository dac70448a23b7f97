/*
 * Parses the program's command line in two steps: SplitToolkitOptions first takes out the
 * toolkit's style, stylesheet and platform options, then ParseStartOptions walks the rest into a
 * TStartOptions and stops at the first error. A chorvanta: link is read by ParseLink into the same
 * options, and link parts it does not understand become warnings rather than errors. After the
 * loop the player name is checked with NameProblem, and a password file without a connection is
 * refused. StartUsage and VersionLine give the texts for --help and --version.
 */
#include "ui/CommandLine.h"

#include <QUrl>
#include <QUrlQuery>

#include "net/Credentials.h"
#include "ui/VersionInfo.h"

namespace orvane::ui {
namespace {

// Text from a link, for a line on standard error: control characters would act on the
// terminal.
QString Printable(QString text) {
    // Control and format characters, such as a line end or an invisible direction mark, become
    // '?'; all other characters pass unchanged.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = '?';
    return text;
}

// The player's name from NAME@ or ?name=NAME (an empty one counts as not given); both may be
// given when they agree. Other parameters are left out, and said so in ignored.
bool ParseLink(const QString& text, TStartOptions& options, QString& error, QStringList& ignored) {
    // StrictMode makes a malformed escape or a bad character fail isValid instead of being
    // repaired by QUrl.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "chorvanta" || url.host().isEmpty()) {
        error = "not a chorvanta://[NAME@]HOST[:PORT][/?name=NAME] link: " + text;
        return false;
    }
    const QUrlQuery query(url);
    // A password in either place fails the whole start rather than being ignored.
    if (!url.password().isEmpty() || query.hasQueryItem("password")) {
        error = "a link must not carry a password";
        return false;
    }
    QStringList names;
    if (!url.userName().isEmpty()) names << url.userName(QUrl::FullyDecoded);
    for (const QString& name : query.allQueryItemValues("name", QUrl::FullyDecoded))
        if (!name.isEmpty() && !names.contains(name)) names << name;
    if (names.size() > 1) {
        error = "the link names more than one player: " + Printable(names.join(", "));
        return false;
    }
    // Each query key other than name adds one warning, so a key given twice warns twice.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        if (key != "name")
            ignored << "the link's \"" + Printable(key) +
                           "\" is ignored: only name=NAME is understood after the \"?\"";
    if (const QString path = url.path(QUrl::FullyDecoded); !path.isEmpty() && path != "/")
        ignored << "the link's path \"" + Printable(path) + "\" is ignored";
    const QString host = url.host(QUrl::FullyDecoded);
    options.Server = host.contains(':') ? "[" + host + "]" : host;
    // port() is -1 when the link has none, and Server is then left without a port.
    if (url.port() != -1) options.Server += ":" + QString::number(url.port());
    if (!names.isEmpty()) options.Name = names.front();
    options.Connect = true;
    return true;
}

}  // namespace

QString StartUsage() {
    return "usage: orvane [--connect HOST[:PORT]] [--name NAME] [--password-file FILE]\n"
           "       orvane chorvanta://[NAME@]HOST[:PORT][/?name=NAME]\n"
           "\n"
           "  --connect HOST[:PORT]  connect at start (default port 8765)\n"
           "  --name NAME            player name (default: the last one used; with none, the\n"
           "                         connect dialog opens with the server filled in)\n"
           "  --password-file FILE   server password in the first line of FILE\n"
           "  --help                 this text\n"
           "  --version              the program's version\n"
           "  -style STYLE, -stylesheet FILE, -platform PLATFORM\n"
           "                         the toolkit's options, passed on to it\n"
           "\n"
           "Settings are kept in $XDG_CONFIG_HOME/orvane/Settings.ini (default\n"
           "~/.config/orvane/), or beside the program in a portable copy. SIGINT and SIGTERM\n"
           "leave the server, save the settings and quit.\n";
}

QString VersionLine() {
    return "orvane " + QString::fromStdString(VersionInfo().VersionText()).trimmed() + "\n";
}

TToolkitSplit SplitToolkitOptions(const QStringList& args) {
    TToolkitSplit split;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Both -style and --style are recognised; an argument without a dash gives an empty option
        // and stays with the program.
        QString bare = a.startsWith("--") ? a.mid(2) : a.startsWith('-') ? a.mid(1) : QString();
        const qsizetype eq = bare.indexOf('=');
        const QString option = eq < 0 ? bare : bare.left(eq);
        if (option != "style" && option != "stylesheet" && option != "platform") {
            split.Program << a;
            continue;
        }
        if (eq >= 0) {
            // The toolkit always gets one dash and the value as a separate argument:
            // --style=Fusion becomes -style Fusion.
            split.Toolkit << "-" + option << bare.mid(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it is, even when it starts with a
            // dash.
            split.Toolkit << "-" + option << args[++i];
        } else {
            split.Program << a;  // no value: the program's parser says so
        }
    }
    return split;
}

TStartParse ParseStartOptions(const QStringList& args) {
    TStartParse result;
    TStartOptions options;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the argument after a and moves i past it; a missing or empty value sets Error, and
        // the caller returns with Options unset.
        auto value = [&](QString& out) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                result.Error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            options.Help = true;
        } else if (a == "--version") {
            options.Version = true;
        } else if (a == "--connect") {
            if (!value(options.Server)) return result;
            options.Connect = true;
        } else if (a == "--name") {
            if (!value(options.Name)) return result;
        } else if (a == "--password-file") {
            if (!value(options.PasswordFile)) return result;
        } else if (a == "--password" || a.startsWith("--password=")) {
            result.Error =
                "a password on the command line is readable by every local user; "
                "use --password-file FILE";
            return result;
        } else if (a.startsWith("chorvanta:", Qt::CaseInsensitive)) {
            if (!ParseLink(a, options, result.Error, result.Ignored)) return result;
        } else {
            result.Error = "unknown argument: " + a;
            return result;
        }
    }
    // A link's %0A, %0D or %00 would otherwise reach the server inside the name.
    if (const std::string problem = NameProblem(options.Name.toStdString()); !problem.empty()) {
        result.Error = QString::fromStdString(problem);
        return result;
    }
    // Checked after the loop, so --password-file may come before --connect or the link.
    if (!options.Connect && !options.PasswordFile.isEmpty()) {
        result.Error = "--password-file needs --connect or a link";
        return result;
    }
    // Options is set only here, so it is empty exactly when one of the error paths above returned.
    result.Options = options;
    return result;
}

}  // namespace orvane::ui
