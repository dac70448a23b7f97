#include "net/TcpThreads.h"

#include "net/Socket.h"

namespace orvane {

TTCPreader::TTCPreader(TTcpConnection& connection, std::function<void()> post)
    : connection_(connection), post_(std::move(post)) {}

TTCPreader::~TTCPreader() {
    Terminate();
    queue_.Close();
    WaitFor();
}

void TTCPreader::Execute() {
    try {
        while (!Terminated() && connection_.IsOpen()) {
            TFrame frame = ReadMessage(connection_, 0);
            queue_.Put(std::move(frame));
            if (post_) post_();
        }
    } catch (...) {
        queue_.Close();
        try {
            if (post_) post_();
        } catch (...) {
        }
    }
}

TTCPWriter::TTCPWriter(TTcpConnection& connection) : connection_(connection) {}

TTCPWriter::~TTCPWriter() {
    Terminate();
    queue_.Close();
    WaitFor();
}

void TTCPWriter::Execute() {
    try {
        int kind;
        TFrame frame;
        while (!Terminated() && connection_.IsOpen() && queue_.Get(kind, frame)) {
            if (!Terminated() && connection_.IsOpen() && frame)
                connection_.Write(frame->Data(), frame->Size());
            frame.reset();
        }
    } catch (...) {
        queue_.Close();
    }
}

}  // namespace orvane
