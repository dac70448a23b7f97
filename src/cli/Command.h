#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::cli {

// One line of standard input, understood.
struct TCommand {
    enum TKind {
        None,  // blank line: nothing to do
        Room,
        Create,
        Delete,
        Kick,
        Admin,
        Password,
        AdminPassword,
        Stats,
        Save,
        Talk,
        Mute,
        Quit,
        Invalid,  // Error says why; nothing is to change
    };
    TKind Kind = None;
    std::uint8_t Id = 0;  // Room, Delete, Kick, Stats: 1..255
    std::string Text;     // Create, Admin, Password, AdminPassword
    bool On = false;      // Talk, Mute
    std::string Error;    // Invalid: never repeats the arguments, which may be secrets
};

TCommand ParseCommand(std::string_view line);

}  // namespace orvane::cli
