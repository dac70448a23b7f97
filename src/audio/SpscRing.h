#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace orvane {

// A lock-free ring between exactly one producer thread and one consumer thread. Neither side
// ever blocks or allocates, so the audio callback may be either end.
template <typename T>
class TSpscRing {
  public:
    // Capacity is rounded up to a power of two.
    explicit TSpscRing(std::size_t capacity) {
        std::size_t size = 1;
        while (size < capacity) size <<= 1;
        buffer_.reset(new T[size]());
        mask_ = size - 1;
    }

    std::size_t Capacity() const noexcept { return mask_ + 1; }

    // Producer side.
    std::size_t WriteAvailable() const noexcept {
        return Capacity() -
               (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }
    std::size_t Push(const T* data, std::size_t count) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t n = std::min(count, WriteAvailable());
        const std::size_t first = std::min(n, Capacity() - (head & mask_));
        std::copy_n(data, first, buffer_.get() + (head & mask_));
        std::copy_n(data + first, n - first, buffer_.get());
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Consumer side.
    std::size_t ReadAvailable() const noexcept {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    // The longest run of readable items that lies in one piece.
    std::size_t ReadRegion(const T*& data) const noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        data = buffer_.get() + (tail & mask_);
        return std::min(ReadAvailable(), Capacity() - (tail & mask_));
    }
    std::size_t Consume(std::size_t count) noexcept {
        const std::size_t n = std::min(count, ReadAvailable());
        tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release);
        return n;
    }
    std::size_t Pop(T* data, std::size_t count) noexcept {
        std::size_t done = 0;
        while (done < count) {
            const T* region = nullptr;
            const std::size_t n = std::min(ReadRegion(region), count - done);
            if (n == 0) break;
            std::copy_n(region, n, data + done);
            Consume(n);
            done += n;
        }
        return done;
    }

  private:
    std::unique_ptr<T[]> buffer_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace orvane
