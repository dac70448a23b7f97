#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ui {

// What a second start of the program hands to the copy that runs: raise the window, and
// with a server (from --connect or a chorvanta:// link) offer to connect to it.
struct THandOver {
    std::string Server;  // empty: only raise the window
    std::string Name;    // empty: not given
    bool operator==(const THandOver&) const = default;
};

// One datagram: "orvane-open", then the server and the name, each after a zero byte.
std::string EncodeHandOver(const THandOver& handOver);
// Nothing for a datagram of another form.
std::optional<THandOver> DecodeHandOver(const std::string& datagram);

// The running copy's door for a second start: a Unix datagram socket beside the
// single-instance lock (the key channel's path + ".open"), in the user's private folder. Only
// datagrams the kernel says come from this user are taken.
class TInstanceChannel {
  public:
    static constexpr std::size_t MaxDatagram = 4096;

    // Binds path, replacing a socket a crashed copy left behind (the caller holds the lock).
    explicit TInstanceChannel(std::string path);
    ~TInstanceChannel();
    TInstanceChannel(const TInstanceChannel&) = delete;
    TInstanceChannel& operator=(const TInstanceChannel&) = delete;

    // The socket to watch for reading; -1 when it could not be bound.
    int Handle() const { return fd_; }
    // The hand-overs waiting (without blocking, a bounded number per call).
    std::vector<THandOver> Take();

    // Sends one hand-over to the copy that listens at path; false when none does. With
    // patience it tries again for that long while nobody listens there yet or the listener's
    // queue is full: a copy that has just taken the lock binds its door a moment later.
    static bool Send(const std::string& path, const THandOver& handOver,
                     std::chrono::milliseconds patience = {});
    // The channel's path beside a key channel's path.
    static std::string PathBeside(const std::string& keyChannelPath) {
        return keyChannelPath + ".open";
    }

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace orvane::ui
