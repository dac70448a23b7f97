/*
 * Runs the two control-connection threads. The reader pulls frames into a bounded queue and posts
 * a notice to the owner. The writer sends the frames the owner queues, in order. On a failure,
 * each thread closes its own queue.
 */
#include "net/TcpThreads.h"

#include "net/Socket.h"

namespace orvane {

TTCPreader::TTCPreader(TTcpConnection& connection, std::function<void()> post)
    : connection_(connection), post_(std::move(post)) {
    queue_.SetLimits(MaxQueuedFrames, MaxQueuedBytes);
}

void TTCPreader::Notify() {
    // The exchange lets only the caller that flips the flag from false to true post, so at most
    // one notice is pending until NoticeTaken clears it.
    if (post_ && !noticePending_.exchange(true, std::memory_order_acq_rel)) post_();
}

TTCPreader::~TTCPreader() {
    Terminate();
    // Closing the queue makes a WaitForRoom that is blocking return false, so WaitFor can join the
    // thread.
    queue_.Close();
    WaitFor();
}

void TTCPreader::Execute() {
    try {
        while (!Terminated() && connection_.IsOpen()) {
            if (!queue_.WaitForRoom()) return;  // closed by the owner: it is going away
            TFrame frame = ReadMessage(connection_, 0);
            queue_.Put(std::move(frame));
            Notify();
        }
    } catch (...) {
        // The closed queue is the end marker the owner reads after the last frame.
        queue_.Close();
        try {
            // A notice still pending reaches the end marker through the calls it leads to.
            Notify();
        } catch (...) {
        }
    }
}

TTCPWriter::TTCPWriter(TTcpConnection& connection) : connection_(connection) {}

TTCPWriter::~TTCPWriter() {
    Terminate();
    // Closing makes Get return false, which ends the loop so WaitFor can join.
    queue_.Close();
    WaitFor();
}

void TTCPWriter::Execute() {
    try {
        int kind;
        TFrame frame;
        while (!Terminated() && connection_.IsOpen() && queue_.Get(kind, frame)) {
            // Checked again because Get may have blocked while the session was ending.
            if (!Terminated() && connection_.IsOpen() && frame)
                connection_.Write(frame->Data(), frame->Size());
            frame.reset();
        }
    } catch (...) {
        queue_.Close();
    }
}

}  // namespace orvane
