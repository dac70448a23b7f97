#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/ServerCore.h"

struct mmsghdr;

namespace orvane::server {

// chorvanta-server's event loop: one epoll thread for the TCP listener, every client
// connection and the UDP socket, plus one worker thread for the slow password hashes.
// The protocol itself lives in TServerCore.
class TServer : private IServerIo {
  public:
    struct TOptions {
        std::string ConfigPath;  // where changed password hashes are saved; "" = not saved
        // Where changed password hashes are saved instead, without the other settings, when
        // the settings file is read-only; "" = in ConfigPath.
        std::string PasswordsPath;
        // Where "save rooms" and the end of Run write; "" = saving fails.
        std::string RoomsPath;
        std::string BindAddress = "0.0.0.0";
        // 0: room for about a second of voice from MaxPlayers talking at once.
        int UdpReceiveBytes = 0;
        int UdpSendBytes = 8 * 1024 * 1024;
        bool Quiet = false;  // no log lines on stderr
    };

    TServer(TServerConfig config, std::vector<TRoomEntry> rooms, TOptions options);
    ~TServer() override;
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    // Binds the TCP port and the UDP port above it. With port 0 it picks a free pair.
    // Throws std::runtime_error when the ports cannot be had.
    void Bind();
    std::uint16_t TcpPort() const { return tcpPort_; }
    // Runs the loop until Stop, then saves the rooms (when RoomsPath is set). Call Bind first.
    void Run();
    // Safe from any thread and from a signal handler.
    void Stop();

    const TDropCounters& Drops() const { return core_.Drops(); }

  private:
    struct TSock {
        int Fd = -1;
        std::vector<std::uint8_t> Out;
        std::size_t OutPos = 0;
        std::uint32_t Events = 0;  // what epoll watches for it
        bool Paused = false;       // the core takes no input from it for now
        bool Forgotten = false;    // the core closed it: flush, shut down, wait for EOF
        bool Overflowed = false;   // send queue limit exceeded
        std::int64_t CloseBy = 0;
    };

    // IServerIo
    void SendTcp(ConnId id, const std::uint8_t* data, std::size_t size) override;
    void CloseTcp(ConnId id) override;
    void SendUdp(const TEndpoint& to, const std::uint8_t* data, std::size_t size) override;
    std::int64_t NowMs() override;
    std::uint32_t Random32() override;
    void RunAsync(std::function<bool()> work, std::function<void(bool)> done) override;
    bool SaveConfig(const TServerConfig& config) override;
    bool SaveRooms(const std::vector<TRoomEntry>& rooms) override;
    void Log(const std::string& line) override;
    void SetReading(ConnId id, bool reading) override;

    void Accept();
    void ReadConn(ConnId id, std::uint32_t events);
    void Flush(ConnId id, TSock& s);
    void UpdateInterest(ConnId id, TSock& s);
    void CloseFd(ConnId id);
    void ReadUdp();
    void FlushUdp();
    void RunCompletions();
    void AfterCoreCall();
    void Worker();

    TServerCore core_;
    TOptions options_;
    int epoll_ = -1, listen_ = -1, udp_ = -1, wake_ = -1;
    int spare_ = -1;  // given up to refuse a connection when descriptors run out
    std::uint16_t tcpPort_ = 0;
    std::atomic<bool> stop_{false};
    ConnId nextId_ = 16;
    std::unordered_map<ConnId, TSock> socks_;
    std::vector<ConnId> overflowed_;

    // UDP send batch for sendmmsg.
    static constexpr int Batch = 512;
    std::vector<std::uint8_t> udpOut_;
    std::vector<sockaddr_in> udpTo_;
    std::vector<iovec> udpIov_;
    std::unique_ptr<mmsghdr[]> udpMsgs_;
    int udpCount_ = 0;
    std::uint64_t udpSendFailures_ = 0;

    // Password work.
    struct TJob {
        std::function<bool()> Work;
        std::function<void(bool)> Done;
        bool Result = false;
    };
    std::mutex jobsMutex_;
    std::condition_variable jobsCv_;
    std::deque<TJob> jobs_;
    std::deque<TJob> finished_;
    bool workerStop_ = false;
    std::thread worker_;
};

}  // namespace orvane::server
