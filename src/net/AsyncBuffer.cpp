/*
 * Implements the frame queue under one mutex. Put and Close append items and set `signalled_`. Get
 * and GetFor pop through TryPop, and only when the queue is empty do they wait on `wake_` for that
 * flag. Frame and byte counts follow the queued frames, and producers block on `room_` in
 * WaitForRoom until TryPop brings the queue under its limits or the queue stops being active. The
 * queue starts inactive, so Put drops frames until Open is called.
 */
#include "net/AsyncBuffer.h"

#include <chrono>
#include <cstdint>

namespace orvane {

// Every negative time-out becomes -1, so Timeout() reports one value for "no limit".
TAsyncBuffer::TAsyncBuffer(int timeoutMs) : timeoutMs_(timeoutMs < 0 ? -1 : timeoutMs) {}

TAsyncBuffer::~TAsyncBuffer() {
    std::lock_guard g(lock_);
    active_ = false;
    items_.clear();
}

void TAsyncBuffer::Open() {
    std::lock_guard g(lock_);
    active_ = true;
}

void TAsyncBuffer::SetLimits(std::size_t maxFrames, std::size_t maxBytes) {
    std::lock_guard g(lock_);
    maxFrames_ = maxFrames;
    maxBytes_ = maxBytes;
    room_.notify_all();
}

bool TAsyncBuffer::WaitForRoom() {
    std::unique_lock g(lock_);
    // The predicate also wakes when the queue stops being active, so a blocked producer returns
    // false after Close instead of hanging.
    room_.wait(g, [this] { return !active_ || !Full(); });
    return active_;
}

bool TAsyncBuffer::Pending() const {
    std::lock_guard g(lock_);
    return !items_.empty();
}

std::size_t TAsyncBuffer::QueuedFrames() const {
    std::lock_guard g(lock_);
    return frames_;
}

std::size_t TAsyncBuffer::QueuedBytes() const {
    std::lock_guard g(lock_);
    return bytes_;
}

bool TAsyncBuffer::Active() const {
    std::lock_guard g(lock_);
    return active_;
}

void TAsyncBuffer::Put(TFrame frame) {
    std::lock_guard g(lock_);
    if (!active_) return;  // dropped; the frame is released on return
    ++frames_;
    // A null frame counts as a frame with zero bytes.
    bytes_ += frame ? frame->Size() : 0;
    items_.push_back({GotFrame, std::move(frame)});
    signalled_ = true;
    wake_.notify_one();
}

void TAsyncBuffer::Close() {
    std::lock_guard g(lock_);
    // A second Close returns here, so only one end marker is ever queued.
    if (!active_) return;
    active_ = false;
    items_.push_back({GotEnd, nullptr});
    signalled_ = true;
    wake_.notify_one();
    room_.notify_all();
}

// Callers must hold `lock_`. It never touches `signalled_`.
bool TAsyncBuffer::TryPop(int& kind, TFrame& frame) {
    if (items_.empty()) {
        kind = Nothing;
        return false;
    }
    kind = items_.front().Kind;
    frame = std::move(items_.front().Frame);
    items_.pop_front();
    if (kind == GotFrame) {
        --frames_;
        bytes_ -= frame ? frame->Size() : 0;
        // The end marker leaves the counts alone, so only popping a frame can free room.
        if (!Full()) room_.notify_all();
    }
    return true;
}

bool TAsyncBuffer::GetFor(int& kind, TFrame& frame, int timeoutMs) {
    kind = NotYet;
    frame.reset();
    std::unique_lock g(lock_);
    if (!TryPop(kind, frame)) {
        bool woken;
        if (timeoutMs < 0) {
            wake_.wait(g, [this] { return signalled_; });
            woken = true;
        } else {
            woken = wake_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                   [this] { return signalled_; });
        }
        // If a Put sets the flag for an item an earlier Get already took, this Get wakes, clears
        // the flag and finds the queue empty, so kind becomes Nothing. A timed-out wait leaves
        // kind at NotYet.
        if (woken) {
            signalled_ = false;
            TryPop(kind, frame);
        }
    }
    return kind == GotFrame || kind == Nothing;
}

}  // namespace orvane
