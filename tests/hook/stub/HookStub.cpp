// Stand-in key listener libraries for the client's start-up tests: one with both exports that
// never listens, one that lacks HookOff.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t HookOn() { return 0; }
#ifndef HOOK_STUB_WITHOUT_OFF
extern "C" __attribute__((visibility("default"))) std::int32_t HookOff() { return 1; }
#endif
