#pragma once

#include <string>
#include <string_view>

namespace orvane::server {

// Salted, deliberately slow password hashes (libsodium crypto_pwhash_str). Each call costs
// tens of milliseconds and tens of megabytes: call them off the event loop.

// Throws std::runtime_error when libsodium cannot be initialised or runs out of memory.
std::string HashPassword(std::string_view password);
// False for a wrong password and for a hash that is empty or malformed.
bool VerifyPassword(const std::string& hash, std::string_view password);
// A random password of the given length from letters and digits.
std::string RandomPassword(std::size_t length = 16);

}  // namespace orvane::server
