/*
 * Turns one input line into a TCommand: blanks are trimmed, the first word picks the command by
 * exact, case-sensitive match, and the trimmed rest is checked by one of four lambdas that fill
 * the shared result c or return an Invalid one.
 */
#include "cli/Command.h"

#include <charconv>

#include "net/Credentials.h"

namespace orvane::cli {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

TCommand Invalid(std::string why) {
    TCommand c;
    c.Kind = TCommand::Invalid;
    c.Error = std::move(why);
    return c;
}

}  // namespace

TCommand ParseCommand(std::string_view line) {
    line = Trim(line);
    TCommand c;
    // A blank line gives Kind None.
    if (line.empty()) return c;

    std::string_view word = line;
    std::string_view rest;
    // The word ends at the first blank and the rest keeps its inner blanks, so "create my room"
    // names a room "my room"; with no blank the rest is empty.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (IsBlank(line[i])) {
            word = line.substr(0, i);
            rest = Trim(line.substr(i));
            break;
        }
    }
    // Copied so the error texts can be built with +.
    const std::string name(word);

    auto id = [&](TCommand::TKind kind) {
        unsigned v = 0;
        // The whole rest must be the number: "room 7" gives 7, while "room 7x", "room -1", "room
        // 256" and values too large for unsigned are refused.
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
        if (rest.empty() || ec != std::errc() || ptr != rest.data() + rest.size() || v < 1 ||
            v > 255)
            return Invalid(name + " needs an id from 1 to 255");
        c.Kind = kind;
        c.Id = static_cast<std::uint8_t>(v);
        return c;
    };
    auto onOff = [&](TCommand::TKind kind) {
        // Only lowercase "on" or "off", exactly.
        if (rest != "on" && rest != "off") return Invalid(name + " needs on or off");
        c.Kind = kind;
        c.On = rest == "on";
        return c;
    };
    auto noArgs = [&](TCommand::TKind kind) {
        if (!rest.empty()) return Invalid(name + " takes no argument");
        c.Kind = kind;
        return c;
    };
    auto text = [&](TCommand::TKind kind, const char* what, bool emptyAllowed) {
        if (rest.empty() && !emptyAllowed) return Invalid(name + " needs " + what);
        // What the server would get cut or could show as another name is refused here.
        const std::string problem =
            kind == TCommand::Create ? NameProblem(rest) : PasswordProblem(rest);
        if (!problem.empty()) return Invalid(name + ": " + problem);
        c.Kind = kind;
        c.Text = std::string(rest);
        return c;
    };

    if (name == "room") return id(TCommand::Room);
    if (name == "delete") return id(TCommand::Delete);
    if (name == "kick") return id(TCommand::Kick);
    if (name == "stats") return id(TCommand::Stats);
    if (name == "create") return text(TCommand::Create, "a room name", false);
    if (name == "admin") return text(TCommand::Admin, "a password", false);
    // The server password may be cleared; the admin password may not.
    if (name == "password") return text(TCommand::Password, "a password", true);
    if (name == "adminpassword") return text(TCommand::AdminPassword, "a password", false);
    if (name == "save") return noArgs(TCommand::Save);
    if (name == "quit") return noArgs(TCommand::Quit);
    if (name == "talk") return onOff(TCommand::Talk);
    if (name == "mute") return onOff(TCommand::Mute);
    // Only the command word is echoed back, never what follows it.
    return Invalid("unknown command " + name);
}

}  // namespace orvane::cli
