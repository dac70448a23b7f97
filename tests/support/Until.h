#pragma once

#include <chrono>
#include <thread>

namespace orvane::test {

// Tries done() until it holds or limit has passed, running step() between tries; true when
// done() held. step is where a test lets the world move on: a short sleep, or the event loop.
template <class Done, class Step>
bool Until(Done&& done, std::chrono::milliseconds limit, Step&& step) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
    }
    return true;
}

// The same with a sleep of a few milliseconds between tries.
template <class Done>
bool Until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return Until(done, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

}  // namespace orvane::test
