#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane {

// Push-to-talk on the client side: holds the single-instance lock, loads the Tapwick key
// listener and keeps the table of keys that are down, whatever program has the focus.
//
// The listener's way in is a Unix datagram socket, by default "ChorvantaClient" in the user's
// private folder ($XDG_RUNTIME_DIR, see tapwick::PrivateFolder), which no other user may enter.
// The lock is an flock on "ChorvantaClient.lock" beside it: the kernel releases it when the
// program ends, even by a crash, and the next copy replaces a socket left behind. The owner
// watches SocketHandle() for reading on its event loop and calls ReadPending(); only datagrams
// that the kernel says come from this very process are taken.
class TKeyBoardHook {
  public:
    // Shows the text as an error and has the program end; called at most once, from the
    // constructor.
    using TFatalError = std::function<void(const std::string& text)>;
    // Sees every key event the table takes: the virtual-key code and the keystroke flags.
    using TKeyObserver = std::function<void(std::uint32_t code, std::uint32_t flags)>;

    struct TOptions {
        std::string LibraryPath;  // empty: libtapwick.so beside the running program
        // A socket path, or a name in the user's private folder; empty: "ChorvantaClient".
        std::string ChannelName;
    };

    static constexpr const char* ErrorCreate = "Error while create filemapping";
    static constexpr const char* ErrorRunning = "Program is already running";
    static constexpr const char* ErrorLoad = "Could not find/load DLL";
    static constexpr const char* ErrorFunctions = "Cannot find the required DLL functions";

    // Binds the channel, loads the library and starts its listener. Never throws: a failure
    // goes to fatal and stops the sequence there; the destructor releases what was acquired.
    explicit TKeyBoardHook(TFatalError fatal, TOptions options = {});
    ~TKeyBoardHook();
    TKeyBoardHook(const TKeyBoardHook&) = delete;
    TKeyBoardHook& operator=(const TKeyBoardHook&) = delete;

    // The failure text given to fatal, empty when the start-up went through.
    const std::string& Error() const { return error_; }
    // What went wrong behind the fixed text of Error(), for standard error; may be empty.
    const std::string& ErrorDetail() const { return errorDetail_; }
    // True when the library listens to the whole X display; false means only the keys of the
    // program's own window (WindowKey) reach the table.
    bool ListenerActive() const { return listenerActive_; }

    // The key channel's socket path (its lock is this + ".lock"), also when another copy holds
    // the lock; empty when no folder could be named.
    const std::string& ChannelPath() const { return channelPath_; }
    // The channel socket to watch for reading; -1 when it could not be bound.
    int SocketHandle() const { return fd_; }
    // Takes the datagrams waiting on the socket (a bounded number per call; the socket stays
    // readable while more wait).
    void ReadPending();

    // One key event: code = virtual-key code (its low 16 bits count), flags = keystroke flags.
    void KeyMessage(std::uint32_t code, std::uint32_t flags);
    // 1 while the key is down, 0 otherwise and for codes of 256 and above.
    std::uint8_t IsKeyDown(std::uint32_t key) const;

    // A key event of the program's own window, by X keysym and key code (as the toolkit reports
    // them natively); fed to the same table. The release of an auto-repeat pair (the toolkit
    // sends release and press for each repeat of a held key) does not count: the key is held.
    void WindowKey(std::uint32_t keySym, std::uint32_t keyCode, bool release, bool autoRepeat);
    // A press or release from a source that sees the keys whichever program has the focus,
    // beside the listener (the desktop's global shortcuts): fed to the same table, and like
    // the listener's keys not ended by the window losing the focus. A second press while the
    // key is down changes nothing.
    void GlobalKey(std::uint32_t code, bool release);
    // The window lost the focus: keys only the window saw pressed count as up, since their
    // release will not reach it.
    void WindowFocusLost();

    TKeyObserver OnKey;

  private:
    void Start(const TOptions& options);
    void Fail(const char* text, const std::string& detail = {});
    void Apply(std::uint32_t code, std::uint32_t flags, bool global);

    TFatalError fatal_;
    std::string error_;
    std::string errorDetail_;
    int fd_ = -1;
    int lockFd_ = -1;
    std::string lockPath_;
    std::string channelPath_;
    std::string socketPath_;
    void* library_ = nullptr;
    using THookOn = std::uint32_t (*)();
    using THookOff = std::int32_t (*)();
    THookOn hookOn_ = nullptr;
    THookOff hookOff_ = nullptr;
    bool listenerActive_ = false;
    std::array<std::uint8_t, 256> keys_{};
    std::bitset<256> listenerDown_;
};

}  // namespace orvane
