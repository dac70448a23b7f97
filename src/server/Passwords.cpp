/*
 * Wraps libsodium's string-format password hashing and its random source; every function
 * initialises the library first.
 */
#include "server/Passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace orvane::server {
namespace {

void EnsureSodium() {
    // A function-local static, so sodium_init runs once; if it failed, every later call throws
    // again.
    static const int rc = sodium_init();
    if (rc < 0) throw std::runtime_error("libsodium initialisation failed");
}

}  // namespace

std::string HashPassword(std::string_view password) {
    EnsureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing failed (out of memory)");
    return std::string(out);
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
    EnsureSodium();
    // A stored hash must end with its NUL inside crypto_pwhash_STRBYTES, so one that long or
    // longer is refused before verification.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomPassword(std::size_t length) {
    EnsureSodium();
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string s(length, ' ');
    // Subtracting one leaves out the terminating NUL, so each character is drawn uniformly from
    // the 57 in the alphabet.
    for (auto& c : s) c = alphabet[randombytes_uniform(sizeof(alphabet) - 1)];
    return s;
}

}  // namespace orvane::server
