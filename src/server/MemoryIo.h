#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/ServerCore.h"

namespace orvane::server {

// An in-memory IServerIo: records what the core sends, keeps deferred work until asked,
// and runs on a clock that only moves when told to. For driving TServerCore without sockets.
class TMemoryIo : public IServerIo {
  public:
    struct TDatagram {
        TEndpoint To;
        std::vector<std::uint8_t> Data;
    };

    void SendTcp(ConnId id, const std::uint8_t* data, std::size_t size) override {
        if (closed.count(id)) sentAfterClose = true;
        auto& out = tcp[id];
        out.insert(out.end(), data, data + size);
    }
    void CloseTcp(ConnId id) override { closed.insert(id); }
    void SendUdp(const TEndpoint& to, const std::uint8_t* data, std::size_t size) override {
        udp.push_back({to, std::vector<std::uint8_t>(data, data + size)});
    }
    std::int64_t NowMs() override { return now; }
    std::uint32_t Random32() override {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
    void RunAsync(std::function<bool()> work, std::function<void(bool)> done) override {
        pending.push_back({std::move(work), std::move(done)});
    }
    void Log(const std::string& line) override { logs.push_back(line); }
    void SetReading(ConnId id, bool reading) override {
        if (reading)
            paused.erase(id);
        else
            paused.insert(id);
    }
    bool SaveConfig(const TServerConfig&) override { return saveResult; }
    bool SaveRooms(const std::vector<TRoomEntry>& rooms) override {
        savedRooms = rooms;
        return saveResult;
    }

    // Completes the oldest deferred job; with a forced result the work itself is skipped
    // (password hashing is too slow for a fuzzer).
    bool RunOne(const bool* forced = nullptr) {
        if (pending.empty()) return false;
        auto job = std::move(pending.front());
        pending.pop_front();
        bool r = forced ? *forced : job.first();
        job.second(r);
        return true;
    }

    std::int64_t now = 1000;
    std::uint32_t seed = 1;
    bool saveResult = true;
    bool sentAfterClose = false;
    std::map<ConnId, std::vector<std::uint8_t>> tcp;
    std::set<ConnId> closed;
    std::set<ConnId> paused;  // connections the core does not want read
    std::vector<std::string> logs;
    std::vector<TDatagram> udp;
    std::vector<TRoomEntry> savedRooms;
    std::deque<std::pair<std::function<bool()>, std::function<void(bool)>>> pending;
};

}  // namespace orvane::server
