#pragma once

#include <string>

#include "support/Process.h"
#include "support/Xvfb.h"

namespace orvane::hook::test {

using orvane::test::RunProgram;
using orvane::test::TProcess;
using orvane::test::TXvfb;

// A channel path in a private folder of this test process (0700, removed at exit), so that
// parallel runs and the user's own client never meet.
std::string TestChannel(const std::string& tag);

std::string ProbeProgram();
std::string TapwickLibrary();

}  // namespace orvane::hook::test
