#include "net/NetThread.h"

#include <pthread.h>

namespace orvane {

TNetThread::~TNetThread() {
    // Subclasses stop their thread in their own destructor; this is the last resort.
    if (thread_.joinable()) thread_.join();
}

void TNetThread::Start() {
    if (started_) return;
    started_ = true;
    const char* name = ThreadName();
    thread_ = std::thread([this, name] {
        pthread_setname_np(pthread_self(), name);
        Execute();
    });
}

void TNetThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace orvane
