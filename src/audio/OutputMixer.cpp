/*
 * Render cuts each device request into chunks of at most ChunkSamples, each with its own heard
 * time. RenderChunk asks every registered source in slot order and sums in 32 bits only once a
 * second source answers. It then mutes or clips the result and passes it to the echo reference.
 * Add and Remove change source pointers with compare-exchange. Remove uses the rendering_ flag and
 * the renders_ counter to wait out a render that may still hold the source.
 */
#include "audio/OutputMixer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/EchoReference.h"

namespace orvane {

bool TOutputMixer::Add(TOutputSource& source) noexcept {
    for (auto& slot : sources_) {
        TOutputSource* empty = nullptr;
        // The exchange only succeeds on an empty slot, so a render thread sees either null or the
        // whole pointer.
        if (slot.compare_exchange_strong(empty, &source)) return true;
    }
    return false;
}

void TOutputMixer::Remove(TOutputSource& source) noexcept {
    for (auto& slot : sources_) {
        TOutputSource* mine = &source;
        // Every slot is tried, so a source added more than once is removed from each place.
        slot.compare_exchange_strong(mine, nullptr);
    }
    // A render that began before the slot was cleared may still hold the source: wait for its
    // end. One that begins later cannot see it.
    const std::uint64_t renders = renders_.load();
    while (rendering_.load() && renders_.load() == renders) std::this_thread::yield();
}

void TOutputMixer::Render(std::int16_t* out, int count, TSoundClock::time_point time) noexcept {
    rendering_.store(true);
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, ChunkSamples);
        RenderChunk(out + done, n,
                    time + std::chrono::duration_cast<TSoundClock::duration>(
                               std::chrono::duration<double>(static_cast<double>(done) / Rate)));
        done += n;
    }
    // renders_ is bumped before rendering_ is cleared, so Remove's wait ends on whichever change
    // it sees.
    renders_.fetch_add(1);
    rendering_.store(false);
    clock_.fetch_add(static_cast<std::uint64_t>(std::max(count, 0)), std::memory_order_release);
}

void TOutputMixer::RenderChunk(std::int16_t* out, int count,
                               TSoundClock::time_point time) noexcept {
    int heard = 0;
    for (auto& slot : sources_) {
        TOutputSource* source = slot.load();
        if (!source) continue;
        // The first source renders straight into the output; a second one starts the sum.
        std::int16_t* target = heard == 0 ? out : piece_.data();
        if (!source->Render(target, count, time)) continue;
        // When a second source answers, the first source's samples, already in out, are copied
        // into sum_ before the second's piece is added.
        if (heard == 1)
            for (int i = 0; i < count; ++i) sum_[i] = out[i];
        if (heard >= 1)
            for (int i = 0; i < count; ++i) sum_[i] += piece_[i];
        ++heard;
    }
    if (heard == 0 || muted_.load(std::memory_order_relaxed)) {
        std::fill(out, out + count, std::int16_t{0});
    } else if (heard > 1) {
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<std::int16_t>(std::clamp(sum_[i], -32768, 32767));
    }
    // The reference gets the chunk after mute and clipping, exactly as the device gets it.
    if (reference_) reference_->Played(out, static_cast<std::size_t>(count), time);
}

}  // namespace orvane
