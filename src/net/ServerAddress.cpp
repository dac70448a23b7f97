/*
 * Turns what the user typed into a host and a port. Blanks are trimmed first. A leading "["
 * selects the bracketed form; otherwise exactly one colon means host:port. Every refusal comes
 * back through Fail as Ok false, with a message quoting the text, and WithPort does the host and
 * port checks both forms share.
 */
#include "net/ServerAddress.h"

namespace orvane {
namespace {

constexpr unsigned long MaxPort = 65534;

TServerAddressResult Fail(std::string error) {
    TServerAddressResult r;
    r.Error = std::move(error);
    return r;
}

TServerAddressResult WithPort(std::string host, const std::string& portText,
                              const std::string& whole) {
    if (host.empty()) return Fail("The server address \"" + whole + "\" names no host.");
    // Allowing at most five digits keeps stoul from overflowing or throwing. "99999" passes here
    // and is refused by the range test, as are "0" and an empty port.
    bool digits = !portText.empty() && portText.size() <= 5;
    for (char c : portText) digits = digits && c >= '0' && c <= '9';
    unsigned long port = digits ? std::stoul(portText) : 0;
    if (!digits || port < 1 || port > MaxPort)
        return Fail("Invalid port \"" + portText + "\" in the server address \"" + whole +
                    "\": the port must be a number from 1 to 65534.");
    TServerAddressResult r;
    r.Ok = true;
    r.Address.Host = std::move(host);
    r.Address.Port = static_cast<std::uint16_t>(port);
    return r;
}

}  // namespace

TServerAddressResult ParseServerAddress(const std::string& typed) {
    // Blanks around the text (a pasted address) are no part of any host name.
    const auto first = typed.find_first_not_of(" \t");
    const std::string text = first == std::string::npos
                                 ? std::string()
                                 : typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return Fail("The server address \"" + text + "\" lacks the closing \"]\".");
        // "[::1]:8000" gives host "::1" and rest ":8000"; "[::1]" alone keeps the default port.
        std::string host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (rest.empty()) {
            if (host.empty()) return Fail("The server address \"" + text + "\" names no host.");
            TServerAddressResult r;
            r.Ok = true;
            r.Address.Host = std::move(host);
            return r;
        }
        if (rest.front() != ':')
            return Fail("Unexpected \"" + rest + "\" after \"]\" in the server address \"" + text +
                        "\".");
        return WithPort(std::move(host), rest.substr(1), text);
    }
    const auto colon = text.find(':');
    TServerAddressResult r;
    r.Ok = true;
    // "fe80::1" has a second colon and is used whole, with the default port.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        r.Address.Host = text;
        return r;
    }
    // ":8000" splits into an empty host, which WithPort refuses.
    return WithPort(text.substr(0, colon), text.substr(colon + 1), text);
}

}  // namespace orvane
