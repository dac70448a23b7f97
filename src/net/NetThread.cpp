#include "net/NetThread.h"

namespace orvane {

TNetThread::~TNetThread() {
    // Subclasses stop their thread in their own destructor; this is the last resort.
    if (thread_.joinable()) thread_.join();
}

void TNetThread::Start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Execute(); });
}

void TNetThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace orvane
