#include "audio/device/SoundThread.h"

#include <pthread.h>
#include <signal.h>

namespace orvane {

TSoundThread::TSoundThread() {
    // The sound libraries write to a server's socket on this thread: a server that went away
    // makes that write fail with EPIPE instead of ending the program.
    sigset_t pipe, saved;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sound-control");
        Run();
    });
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

TSoundThread::~TSoundThread() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TSoundThread::Post(std::function<void()> job) {
    {
        std::lock_guard g(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

bool TSoundThread::Settle(std::chrono::milliseconds limit) {
    std::unique_lock g(lock_);
    return idle_.wait_for(g, limit, [this] { return jobs_.empty() && !running_; });
}

void TSoundThread::Run() {
    std::unique_lock g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        g.unlock();
        job();
        // The job's captures go here, off the lock.
        job = nullptr;
        g.lock();
        running_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace orvane
