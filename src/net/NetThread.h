#pragma once

#include <atomic>
#include <thread>

namespace orvane {

// A worker created idle: Start runs Execute on a new thread (once), Terminate asks it to
// stop, WaitFor joins it. Execute polls Terminated().
class TNetThread {
  public:
    TNetThread() = default;
    virtual ~TNetThread();
    TNetThread(const TNetThread&) = delete;
    TNetThread& operator=(const TNetThread&) = delete;

    void Start();
    virtual void Terminate() { terminated_.store(true, std::memory_order_release); }
    void WaitFor();
    bool Started() const { return started_; }

  protected:
    virtual void Execute() = 0;
    // Shown by top -H and debuggers (at most 15 characters).
    virtual const char* ThreadName() const { return "orvane-net"; }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  private:
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    bool started_ = false;
};

}  // namespace orvane
