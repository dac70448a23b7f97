/*
 * Turns the arguments (without the program name) into TCliOptions, or into a refusal, a help
 * request or a warning. Each option taking a value has a setter and a description of what it
 * needs; the switches are bound to bools. A first pass walks the arguments in order, catches
 * --help, refuses a missing value or a value given to a switch, and rewrites each valued option as
 * "--key=value" before handing the list to CLI11, whose callbacks run the setters. Only the first
 * refusal is kept. Checks between options come after that, then the password (given or read from a
 * file) and the name, which is filled in when it is missing.
 */
#include "cli/Options.h"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <stdexcept>

#include "net/Credentials.h"

namespace orvane::cli {
namespace {

// Accepts only when the whole text is a decimal integer within lo..hi; out is left untouched
// otherwise. For example "12x" fails because ptr stops before end, "+5" and " 5" fail because
// from_chars takes neither a plus sign nor spaces, and "-1" is parsed but fails when lo is 0.
bool ParseInt(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

// Looks up the name of the effective user ID in the password database; without an entry, or with
// an empty name, the result is "player".
std::string DefaultPlayerName() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    return "player";
}

TParseResult ParseOptions(const std::vector<std::string>& args) {
    TParseResult result;
    TCliOptions o;
    bool haveServer = false;
    bool havePassword = false;
    std::string passwordFile;

    // Sets the reason, leaves Options empty and returns a copy of result, so every refusal comes
    // back with Error set and no Options.
    auto fail = [&](std::string why) {
        result.Error = std::move(why);
        result.Options.reset();
        return result;
    };

    using Setter = std::function<bool(const std::string&)>;
    // Makes a setter bound to one int field of o that takes only slider positions 0..20; the
    // reference stays valid because o outlives the parse.
    auto position = [](int& field) -> Setter {
        return [&field](const std::string& v) {
            std::int64_t n;
            if (!ParseInt(v, 0, 20, n)) return false;
            field = static_cast<int>(n);
            return true;
        };
    };
    // Maps each option that takes a value to its setter and to the text of "KEY needs ..." used
    // when the setter returns false. Most setters store the value before checking it, but a
    // refusal discards the whole result.
    const std::map<std::string, std::pair<Setter, const char*>> valued = {
        {"--server",
         {[&](const std::string& v) {
              o.Server = v;
              // Counts --server as given even when its value is empty; the empty value is refused
              // by the false return, so this never reaches the later checks.
              haveServer = true;
              return !v.empty();
          },
          "a host name or address"}},
        {"--port",
         {[&](const std::string& v) {
              std::int64_t n;
              // The voice port is the TCP port + 1, so 65535 has no voice port.
              if (!ParseInt(v, 1, 65534, n)) return false;
              o.Port = static_cast<std::uint16_t>(n);
              return true;
          },
          "a port from 1 to 65534"}},
        {"--name",
         {[&](const std::string& v) {
              o.Name = v;
              return !v.empty();
          },
          "a non-empty name"}},
        {"--password",
         {[&](const std::string& v) {
              // Any text is accepted here, the empty one included; PasswordProblem judges it after
              // parsing, unless --password-file is used.
              o.Password = v;
              havePassword = true;
              return true;
          },
          "a password"}},
        {"--password-file",
         {[&](const std::string& v) {
              passwordFile = v;
              return !v.empty();
          },
          "a file name"}},
        {"--mic",
         {[&](const std::string& v) {
              o.MicFile = v;
              return !v.empty();
          },
          "a WAV file"}},
        {"--record",
         {[&](const std::string& v) {
              o.RecordFile = v;
              return !v.empty();
          },
          "a WAV file"}},
        {"--tick",
         {[&](const std::string& v) {
              std::int64_t n;
              if (!ParseInt(v, 0, 60000, n)) return false;
              o.TickMs = static_cast<int>(n);
              return true;
          },
          "milliseconds from 0 to 60000"}},
        {"--ticks",
         {[&](const std::string& v) { return ParseInt(v, 0, INT64_MAX, o.Ticks); },
          "a count of ticks"}},
        {"--input-device",
         {[&](const std::string& v) {
              // Naming a device switches --audio on, so --ring and --low-delay pass their check
              // with just --input-device or --output-device.
              o.InputDevice = v;
              o.Audio = true;
              return !v.empty();
          },
          "a device name (the \"name\" of --list-devices)"}},
        {"--output-device",
         {[&](const std::string& v) {
              o.OutputDevice = v;
              o.Audio = true;
              return !v.empty();
          },
          "a device name (the \"name\" of --list-devices)"}},
        {"--activation", {position(o.Voice.Activation), "a slider position from 0 to 20"}},
        {"--input-volume", {position(o.Voice.InputVolume), "a slider position from 0 to 20"}},
        {"--output-volume", {position(o.Voice.OutputVolume), "a slider position from 0 to 20"}},
    };
    // Switches that take no value; CLI11 sets each bound bool to true when the switch appears.
    const std::map<std::string, bool*> flags = {
        {"--loopback", &o.Loopback},
        {"--push-to-talk", &o.Voice.PushToTalk},
        {"--normalize", &o.Voice.Normalize},
        {"--boost", &o.Voice.Boost},
        {"--mute", &o.Mute},
        {"--denoise", &o.Denoise},
        {"--echo-cancel", &o.EchoCancel},
        {"--frames", &o.Frames},
        {"--audio", &o.Audio},
        {"--ring", &o.Ring},
        {"--low-delay", &o.LowDelay},
        {"--list-devices", &o.ListDevices},
        {"--reconnect", &o.Reconnect},
    };

    // CLI11 knows the options and splits "--key=value"; the texts of the refusals are ours and
    // name the first problem in argument order. A value is taken verbatim, even when it starts
    // with a dash, so separate values are handed over joined as "--key=value".
    CLI::App app;
    // Removes CLI11's own help flag, so --help and -h reach the loop below, and allow_extras keeps
    // unknown arguments in remaining() instead of making parse throw.
    app.set_help_flag();
    app.allow_extras();
    std::string firstError;
    // Only the first refusal is kept, so the message names the earliest problem.
    auto refuse = [&](std::string why) {
        if (firstError.empty()) firstError = std::move(why);
    };
    for (const auto& [name, entry] : valued) {
        const auto& [setter, needs] = entry;
        // Each occurrence of an option goes through its setter in argument order, so a repeated
        // option is checked every time it appears.
        app.add_option(name)
            ->type_size(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->each([&, key = name, setter = setter, needs = needs](const std::string& v) {
                // The value itself is not echoed: it may be a password.
                if (!setter(v)) refuse(key + " needs " + needs);
            });
    }
    for (const auto& [name, field] : flags) app.add_flag(name, *field);

    std::vector<std::string> handed;  // reversed, as CLI11 takes a vector
    // The walk stops at the first refusal, so nothing after a bad argument is looked at.
    for (std::size_t i = 0; i < args.size() && firstError.empty(); ++i) {
        std::string key = args[i];
        std::optional<std::string> inlineValue;
        // Only arguments beginning with "--" are split, at their first '='. For example
        // "--name=a=b" gives the key "--name" and the value "a=b", while "-h=x" is left whole.
        if (auto eq = key.find('='); key.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = key.substr(eq + 1);
            key.resize(eq);
        }
        // --help wins over any argument after it, but not over an earlier argument already refused
        // in this loop, because the loop has stopped by then.
        if (key == "--help" || key == "-h") {
            result.Help = true;
            return result;
        }
        auto v = valued.find(key);
        if (v == valued.end()) {
            // CLI11 would take "--flag=false"; a switch takes no value at all.
            if (flags.count(key) && inlineValue) refuse(key + " takes no value");
            // Switches and unknown arguments go to CLI11 unchanged; unknown ones come back through
            // remaining().
            handed.push_back(args[i]);  // a switch, or left over for CLI11 to name
            continue;
        }
        // A valued option at the end with no "=" has nothing to take. For example a trailing
        // "--port" gives "--port needs a port from 1 to 65534".
        if (!inlineValue && i + 1 >= args.size()) {
            refuse(key + " needs " + v->second.second);
            break;
        }
        // The next argument is taken as the value whatever it looks like, so "--name --mute" sets
        // the name to "--mute" and does not set the switch.
        const std::string value = inlineValue ? *inlineValue : args[++i];
        // An empty value is handed over as the key and the value apart rather than joined as
        // "--key=".
        if (value.empty()) {
            handed.push_back(key);
            handed.push_back(value);
        } else {
            handed.push_back(key + "=" + value);
        }
    }
    // A refusal from the first pass is returned before CLI11 sees anything.
    if (!firstError.empty()) return fail(firstError);
    std::reverse(handed.begin(), handed.end());
    try {
        app.parse(handed);
    } catch (const CLI::ParseError& e) {
        // CLI11's own complaint counts only when no setter has refused first.
        refuse(e.what());
    }
    for (std::string name : app.remaining()) {
        // Strips "=value" before naming an unknown option, so a mistyped "--pasword=secret" is
        // reported as "unknown option --pasword" and its value is not shown.
        if (name.rfind("--", 0) == 0) name = name.substr(0, name.find('='));
        refuse("unknown option " + name);
    }
    if (!firstError.empty()) return fail(firstError);

    // Listing devices needs no session, so the server, password and name checks below are skipped.
    if (o.ListDevices) {
        result.Options = std::move(o);
        return result;
    }
    if (o.Ring && !o.Audio) return fail("--ring plays on a sound device: give --audio too");
    if (o.LowDelay && !o.Audio)
        return fail("--low-delay plays on a sound device: give --audio too");
    if (o.LowDelay && o.Ring)
        return fail("--low-delay and --ring are two playback routes: pick one");
    // Exactly one of --server and --loopback must be given.
    if (o.Loopback && haveServer) return fail("--server and --loopback exclude each other");
    if (!o.Loopback && !haveServer) return fail("give --server HOST or --loopback");
    if (havePassword && !passwordFile.empty())
        return fail("--password and --password-file exclude each other");
    // A password file replaces --password. Its read failure becomes the refusal text, and its
    // warning is passed on in result.Warning.
    if (!passwordFile.empty()) {
        try {
            TPasswordFile read = ReadPasswordFile(passwordFile);
            o.Password = std::move(read.Password);
            result.Warning = std::move(read.Warning);
        } catch (const std::runtime_error& e) {
            return fail(e.what());
        }
    } else if (const std::string problem = PasswordProblem(o.Password); !problem.empty()) {
        return fail("--password: " + problem);
    }
    // The default name is checked by NameProblem like a given one, so a login name that fails that
    // check refuses the arguments.
    if (o.Name.empty()) o.Name = DefaultPlayerName();
    if (const std::string problem = NameProblem(o.Name); !problem.empty())
        return fail("--name: " + problem);
    result.Options = std::move(o);
    return result;
}

// The help text printed for --help and shown with refusals.
std::string UsageText() {
    return R"(usage: orvane-cli --server HOST [--port PORT] [--name NAME] [--password PW | --password-file FILE]
       orvane-cli --loopback [--name NAME]
  common options:
    --mic FILE.wav       microphone input (8000 Hz, 16-bit, mono PCM); silence after its end;
                         other sound files are converted to 8000 Hz mono
    --record FILE.wav    record every played frame, silence where nothing was played
    --tick MS            audio loop period (default 240 = real time, 0 = as fast as possible)
    --ticks N            leave after N ticks
    --push-to-talk       send only while "talk on" (default: voice activation)
    --activation POS     voice activation slider 0..20 (default 15)
    --input-volume POS   microphone volume slider 0..20 (default 10 = 100%)
    --output-volume POS  speaker volume slider 0..20 (default 10 = 100%)
    --normalize          voice normalization
    --boost              microphone boost
    --denoise            noise suppression of the microphone (before voice activation)
    --echo-cancel        echo cancellation: takes what the speaker plays out of what the
                         microphone picks up (for speakers instead of a headset)
    --mute               start with the microphone muted
    --frames             one JSON line per tick
    --audio              capture from and play to the default sound devices; the capture
                         device sets the rhythm (--tick is ignored); --mic and --record
                         still replace one direction each
    --input-device NAME  capture from this device (implies --audio)
    --output-device NAME play to this device (implies --audio)
    --ring               play through the looping ring instead of the wave-out queue
    --low-delay          play each voice as it arrives, pulled by the device in short periods
                         (a short adaptive delay against jitter; the sound thread wakes
                         every 10-20 ms)
    --list-devices       print the sound system in use, then one JSON line per sound device
                         and direction (its name for --input-device/--output-device and
                         its description), then leave
    --reconnect          after a lost connection or a server that shut down, restarted or
                         stopped answering, connect again (pauses of 1, 2, 4 ... 30 s, each
                         +-20 % at random; a session that ends within 20 s of such a login
                         counts as a failed attempt) back into the same room, until it
                         succeeds or the server refuses (not after a kick)
    --help               this text
  commands on standard input, one per line:
    room ID | create NAME | delete ID | kick ID | admin PASSWORD | password [NEW] |
    adminpassword NEW | stats ID | save | talk on|off | mute on|off | quit
  events are written to standard output, one JSON object per line.
  exit status: 0 after leaving, 1 when connecting failed, 2 for bad arguments,
               3 when the server ended the session (kick, lost connection).
)";
}

}  // namespace orvane::cli
