#pragma once

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "hook/lib/KeySender.h"

namespace orvane::tapwick {

struct TListenerStats {
    std::uint64_t Events = 0;   // key events turned into datagrams
    std::uint64_t TotalNs = 0;  // time from taking the X event to the datagram sent, summed
    std::uint64_t MaxNs = 0;
    std::uint64_t Dropped = 0;  // events no client took
};

// Watches every key press and release of the X display, whichever program has the focus, and
// sends each one to the client's channel. It has its own display connection and thread, selects
// XInput 2 raw key events on the root window and never grabs or consumes a key.
class TKeyListener {
  public:
    // Nothing when there is no X display or it lacks XInput 2; why says which.
    static std::unique_ptr<TKeyListener> Start(const std::string& channelName,
                                               std::string* why = nullptr);
    ~TKeyListener();  // stops the thread and closes the connection
    TKeyListener(const TKeyListener&) = delete;
    TKeyListener& operator=(const TKeyListener&) = delete;

    TListenerStats Stats() const;

  private:
    TKeyListener(xcb_connection_t* connection, std::uint8_t xinputOpcode, int stopFd,
                 const std::string& channelName);
    void Run();
    void Handle(xcb_generic_event_t* event);
    void HandleRawKey(std::uint32_t keyCode, bool release,
                      std::chrono::steady_clock::time_point start);
    void LoadKeyboardMapping();

    xcb_connection_t* connection_;
    std::uint8_t xinputOpcode_;
    int stopFd_;
    TKeySender sender_;
    std::array<std::uint8_t, 256> codes_{};  // virtual-key code by X key code
    std::array<bool, 256> down_{};
    int altDown_ = 0;
    std::atomic<std::uint64_t> events_{0};
    std::atomic<std::uint64_t> totalNs_{0};
    std::atomic<std::uint64_t> maxNs_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace orvane::tapwick
