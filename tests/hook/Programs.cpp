#include "hook/Programs.h"

#include <filesystem>
#include <stdexcept>

#include "support/TempDir.h"

namespace orvane::hook::test {

std::string TestChannel(const std::string& tag) {
    // Short: a channel path must fit a socket address.
    static const orvane::test::TTempDir folder("hook");
    return folder.Path() + "/" + tag;
}

std::string ProbeProgram() { return std::string(ORVANE_BINARY_DIR) + "/tests/hook_probe"; }
std::string TapwickLibrary() { return std::string(ORVANE_BINARY_DIR) + "/src/libtapwick.so"; }

}  // namespace orvane::hook::test
