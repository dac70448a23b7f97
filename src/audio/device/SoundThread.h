#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

// A thread for the calls into the sound system that may wait on a sound server (choosing the
// back end, listing the devices, opening and closing them), so that the owner's thread never
// does. Jobs run one at a time, in the order they were posted. A job may never return (a library
// call waiting on a stopped sound server): Settle tells the owner so, and an owner that has to
// end then ends without destroying this (the program leaves through _exit).
class TSoundThread {
  public:
    TSoundThread();
    // Runs the jobs still queued, then joins: only for an owner whose jobs all return.
    ~TSoundThread();
    TSoundThread(const TSoundThread&) = delete;
    TSoundThread& operator=(const TSoundThread&) = delete;

    void Post(std::function<void()> job);
    // Waits up to `limit` until every job posted so far has run; false when one still runs.
    bool Settle(std::chrono::milliseconds limit);

  private:
    void Run();

    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;  // under lock_
    bool running_ = false;                    // a job runs; under lock_
    bool stop_ = false;                       // under lock_
    std::thread thread_;
};

}  // namespace orvane
