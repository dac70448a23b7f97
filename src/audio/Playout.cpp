/*
 * TJitterEstimate keeps a ring of recent lateness values and sets its target delay to a percentile
 * of them plus a margin, capped at MaxTarget. TSpeakerPlayout holds one talker's spurt: Arrive
 * files frames into slots by their index relative to an anchor sequence and measures their
 * lateness. Its Render walks the sample timeline, entering each frame's turn with a decoded frame,
 * concealment or silence, inserting silence to grow the delay and skipping quiet samples to shrink
 * it. TPlayoutMixer runs one speaker per open player on its own sample clock and mixes fixed
 * chunks with per-player gains. TLowDelayPlayout takes frames and commands from other threads
 * through a record queue, applies them at the start of each device render, and reports who was
 * heard through atomic bit words.
 */
#include "audio/Playout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

// --- TJitterEstimate ---

void TJitterEstimate::Add(std::int64_t deviation) {
    // Negative deviations count as zero. The ring overwrites the oldest value once Window values
    // are held.
    samples_[static_cast<std::size_t>(next_)] = std::max<std::int64_t>(deviation, 0);
    next_ = (next_ + 1) % Window;
    count_ = std::min(count_ + 1, Window);
    target_ = Compute();
}

std::int64_t TJitterEstimate::Compute() const {
    if (count_ == 0) return InitialTarget;
    std::array<std::int64_t, Window> sorted;
    std::copy_n(samples_.begin(), count_, sorted.begin());
    // k is the rank of the Percentile point among count_ values, rounded up; with a single value,
    // k is 0. nth_element puts that value at k without sorting the rest.
    const auto k = static_cast<int>(std::ceil(Percentile * (count_ - 1)));
    std::nth_element(sorted.begin(), sorted.begin() + k, sorted.begin() + count_);
    return std::min(sorted[static_cast<std::size_t>(k)] + Margin, MaxTarget);
}

// --- TSpeakerPlayout ---

void TSpeakerPlayout::Reset() {
    playing_ = false;
    for (auto& s : slots_) s.Present = false;
    jitter_.Reset();
    hasLast_ = false;
    current_ = -1;
    currentSource_ = source_ = TSource::None;
    growBy_ = 0;
}

int TSpeakerPlayout::Queued() const {
    int n = 0;
    for (const auto& s : slots_) n += s.Present ? 1 : 0;
    return n;
}

bool TSpeakerPlayout::QueuedAfter(std::int64_t index) const {
    for (const auto& s : slots_)
        if (s.Present && IndexOf(s.Sequence) > index) return true;
    return false;
}

// jitter_ is not cleared here, so a new spurt starts with the delay learned in earlier ones.
void TSpeakerPlayout::Begin(std::uint32_t sequence, std::int64_t arrival) {
    for (auto& s : slots_) s.Present = false;
    playing_ = true;
    anchorSeq_ = sequence;
    transitMin_ = arrival;
    anchorTime_ = arrival + jitter_.Target();
    gapUntil_ = anchorTime_;
    current_ = -1;
    currentSource_ = TSource::None;
    concealed_ = 0;
    growBy_ = 0;
}

void TSpeakerPlayout::Measure(std::int64_t index, std::int64_t arrival) {
    // Transit against the cadence: how far behind its place in the spurt the frame came.
    const std::int64_t transit = arrival - index * FrameSamples;
    if (transit < transitMin_) {
        // Earlier than any before it: those were late by the difference.
        jitter_.Add(transitMin_ - transit);
        transitMin_ = transit;
    } else {
        jitter_.Add(transit - transitMin_);
    }
}

bool TSpeakerPlayout::Arrive(std::uint32_t sequence, const std::uint8_t* payload, std::size_t size,
                             std::int64_t arrival, std::int64_t now) {
    // A stamp later than the render clock is taken as now.
    arrival = std::min(arrival, now);
    if (!playing_) {
        // A straggler (or copy) of a frame that was played or given up in the spurt before.
        if (hasLast_) {
            // The signed difference keeps working across sequence wrap. For example, lastSeq_
            // 0xFFFFFFFF and sequence 0 give d = 1, which counts as a new frame.
            const auto d = static_cast<std::int32_t>(sequence - lastSeq_);
            if (d <= 0 && d > -WindowFrames) return false;
        }
        Begin(sequence, arrival);
        Measure(0, arrival);
    } else {
        std::int64_t index = IndexOf(sequence);
        if (index == current_) {
            if (currentSource_ == TSource::Frame) return false;  // duplicate
            // Its turn has begun but is being made up: play it from here on; what was
            // concealed so far becomes the extra delay.
            Measure(index, arrival);
            // If the frame's turn started 300 samples ago, the anchor moves 300 later, and the
            // decoded frame plays from its first sample at now.
            anchorTime_ += std::max<std::int64_t>(now - StartOf(index), 0);
            gapUntil_ = std::min(gapUntil_, anchorTime_);
            decoder_.Decode(payload, std::min<std::size_t>(size, PayloadBytes), pcm_.data());
            currentSource_ = TSource::Frame;
            concealed_ = 0;
            hasLast_ = true;
            lastSeq_ = sequence;
            return true;
        }
        if (current_ < 0 && index < 0 && index > -WindowFrames) {
            // Overtaken by a later frame before the spurt began to play: it leads the spurt
            // if its turn has not passed yet.
            if (StartOf(index) < now) return false;
            anchorSeq_ = sequence;
            // Moving the anchor back by the negative index keeps every other frame's start time
            // where it was.
            anchorTime_ += index * FrameSamples;
            transitMin_ += index * FrameSamples;
            gapUntil_ = anchorTime_;
            index = 0;
        }
        if (index < current_) {
            if (current_ < 0) return false;
            if (!QueuedAfter(current_)) {
                // Nothing waits behind it: the sender paused and went on with its numbering.
                // A new talk spurt, not jitter.
                if (currentSource_ == TSource::Frame) return false;
                // The sequence jumped back with nothing waiting behind the current frame, so a new
                // spurt starts at the current concealment.
                Begin(sequence, arrival);
                Measure(0, arrival);
            } else {
                // Too late to play: dropped, and room is made for as late a frame from the
                // next frame on.
                Measure(index, arrival);
                // needed is the delay that would have let this frame play on time, plus the
                // margin.
                const std::int64_t needed =
                    arrival - (transitMin_ + index * FrameSamples) + TJitterEstimate::Margin;
                // Only the excess over the present delay and any growth already pending is added.
                // Render applies it at the next frame boundary.
                const std::int64_t grow =
                    std::min(needed, TJitterEstimate::MaxTarget) - Delay() - growBy_;
                if (grow > 0) growBy_ += grow;
                return false;
            }
        } else if (index >= std::max<std::int64_t>(current_, 0) + WindowFrames || index < 0) {
            return false;  // too far ahead, or long gone
        } else {
            TSlot& slot = SlotOf(sequence);
            if (slot.Present && slot.Sequence == sequence) return false;  // duplicate
            Measure(index, arrival);
        }
    }
    TSlot& slot = SlotOf(sequence);
    slot.Present = true;
    slot.Sequence = sequence;
    slot.Arrival = arrival;
    // The payload is kept up to PayloadBytes; any longer part is dropped.
    slot.Size = static_cast<std::uint16_t>(std::min<std::size_t>(size, PayloadBytes));
    std::memcpy(slot.Payload.data(), payload, slot.Size);
    return true;
}

bool TSpeakerPlayout::Enter(std::int64_t index) {
    const std::uint32_t sequence = anchorSeq_ + static_cast<std::uint32_t>(index);
    TSlot& slot = SlotOf(sequence);
    current_ = index;
    if (slot.Present && slot.Sequence == sequence) {
        slot.Present = false;
        decoder_.Decode(slot.Payload.data(), slot.Size, pcm_.data());
        currentSource_ = TSource::Frame;
        concealed_ = 0;
        hasLast_ = true;
        lastSeq_ = sequence;
        return true;
    }
    const bool more = QueuedAfter(index);
    // The spurt ends only once nothing is queued after it and concealment has run MaxConcealed
    // frames. With later frames waiting, silence keeps their turns open.
    if (!more && concealed_ >= MaxConcealed) return false;
    // Concealment needs an earlier decoded or concealed frame to continue from. After MaxConcealed
    // frames, silence is played instead.
    if (concealed_ < MaxConcealed && currentSource_ != TSource::None) {
        decoder_.Conceal(pcm_.data());
        currentSource_ = TSource::Concealed;
    } else {
        pcm_.fill(0);
        currentSource_ = TSource::Silence;
    }
    ++concealed_;
    return true;
}

void TSpeakerPlayout::Shrink(std::int64_t now, int count) {
    if (currentSource_ != TSource::Frame || now < gapUntil_ || now < anchorTime_) return;
    // Shrinking only happens while the delay exceeds the jitter target by at least ShrinkStep.
    if (Delay() - jitter_.Target() < ShrinkStep) return;
    const std::int64_t index = (now - anchorTime_) / FrameSamples;
    const std::int64_t offset = (now - anchorTime_) % FrameSamples;
    // Both the skipped samples and the count about to be rendered must lie inside the current
    // frame and all be quiet.
    if (index != current_ || offset + ShrinkStep + count > FrameSamples) return;
    for (std::int64_t i = offset; i < offset + ShrinkStep + count; ++i)
        if (std::abs(pcm_[static_cast<std::size_t>(i)]) >= QuietLevel) return;
    // The next ShrinkStep quiet samples are skipped.
    anchorTime_ -= ShrinkStep;
    gapUntil_ = std::min(gapUntil_, anchorTime_);
}

bool TSpeakerPlayout::Render(std::int16_t* out, int count, std::int64_t now) {
    bool heard = false;
    if (!playing_) {
        std::fill(out, out + count, std::int16_t{0});
        source_ = TSource::None;
        return false;
    }
    Shrink(now, count);
    int i = 0;
    while (i < count) {
        const std::int64_t p = now + i;
        // Silence fills up to the later of the gap's end and the anchor.
        if (p < gapUntil_ || p < anchorTime_) {
            const auto n = static_cast<int>(
                std::min<std::int64_t>(count - i, std::max(gapUntil_, anchorTime_) - p));
            std::fill(out + i, out + i + n, std::int16_t{0});
            source_ = TSource::Silence;
            i += n;
            continue;
        }
        const std::int64_t index = (p - anchorTime_) / FrameSamples;
        const std::int64_t offset = (p - anchorTime_) % FrameSamples;
        if (index != current_) {
            if (growBy_ > 0) {
                // Room for late frames: the rest of the spurt moves back, with silence between.
                anchorTime_ += growBy_;
                gapUntil_ = p + growBy_;
                growBy_ = 0;
                continue;
            }
            // When Enter returns false, the spurt ends and the rest of the output is silent.
            if (!Enter(index)) {
                std::fill(out + i, out + count, std::int16_t{0});
                playing_ = false;
                current_ = -1;
                source_ = TSource::None;
                return heard;
            }
            continue;
        }
        const auto n = static_cast<int>(std::min<std::int64_t>(count - i, FrameSamples - offset));
        std::copy_n(pcm_.begin() + offset, n, out + i);
        // Only decoded frames count as heard; concealment and silence do not.
        if (currentSource_ == TSource::Frame) heard = true;
        source_ = currentSource_;
        i += n;
    }
    return heard;
}

// --- TPlayoutMixer ---

TPlayoutMixer::TPlayoutMixer(TFrameDecoderFactory factory) : factory_(std::move(factory)) {
    gains_.fill(1.0f);
}

void TPlayoutMixer::Prepare(PlayerId player) {
    // Decoders and speakers are made once per player and kept through Close, so reopening a player
    // allocates nothing.
    if (!decoders_[player]) decoders_[player] = factory_();
    if (!speakers_[player])
        speakers_[player] = std::make_unique<TSpeakerPlayout>(*decoders_[player]);
}

void TPlayoutMixer::Open(PlayerId player) {
    Prepare(player);
    speakers_[player]->Reset();
    // The Contains check keeps a player from entering openList_ twice, and openList_ keeps the
    // order players were opened in.
    if (!open_.Contains(player)) openList_[static_cast<std::size_t>(openCount_++)] = player;
    open_.Include(player);
}

void TPlayoutMixer::Close(PlayerId player) {
    if (open_.Contains(player)) {
        auto end = openList_.begin() + openCount_;
        // Shifts the entries after the closed player one place left over it.
        std::copy(std::find(openList_.begin(), end, player) + 1, end,
                  std::find(openList_.begin(), end, player));
        --openCount_;
    }
    open_.Exclude(player);
    if (speakers_[player]) speakers_[player]->Reset();
}

// Closing from the end of the list means each removal has nothing to shift.
void TPlayoutMixer::CloseAll() {
    while (openCount_ > 0) Close(openList_[static_cast<std::size_t>(openCount_ - 1)]);
}

bool TPlayoutMixer::Arrive(PlayerId player, std::uint32_t sequence, const std::uint8_t* payload,
                           std::size_t size, std::int64_t arrival) {
    // Arrivals are capped at clock_, the position the speakers have rendered to.
    if (!open_.Contains(player)) return false;
    // The speakers have rendered up to clock_ (a little ahead of what the device has played).
    return speakers_[player]->Arrive(sequence, payload, size, std::min(arrival, clock_), clock_);
}

void TPlayoutMixer::Render(std::int16_t* out, int count) {
    while (count > 0) {
        // The mixer always renders whole ChunkSamples chunks. Whatever a device request does not
        // take is kept in carry_ for the next call.
        if (carryStart_ == carryCount_) {
            RenderChunk();
            carryStart_ = 0;
            carryCount_ = ChunkSamples;
        }
        const int n = std::min(count, carryCount_ - carryStart_);
        std::copy_n(carry_.begin() + carryStart_, n, out);
        carryStart_ += n;
        out += n;
        count -= n;
    }
}

void TPlayoutMixer::RenderChunk() {
    mix_.Clear();
    std::int64_t delay = -1;
    for (int i = 0; i < openCount_; ++i) {
        const PlayerId p = openList_[static_cast<std::size_t>(i)];
        TSpeakerPlayout& s = *speakers_[p];
        if (!s.Playing()) continue;
        // Every speaker renders the same stretch of the shared clock.
        const bool heard = s.Render(speakerOut_.data(), ChunkSamples, clock_);
        if (s.Playing()) delay = std::max(delay, s.Delay());
        const float gain = gains_[p];
        // A gain of zero or less leaves the player out of both the mix and the talking set.
        if (gain <= 0.0f) continue;  // muted: neither heard nor shown
        mix_.AddFrame(speakerOut_.data(), ChunkSamples, p, gain);
        if (heard) talking_.Include(p);
    }
    clock_ += ChunkSamples;
    // Dividing by 8 turns samples into milliseconds at eight samples per millisecond: 2400 samples
    // become 300 ms.
    if (delay >= 0) delayMs_ = static_cast<int>(delay / 8);
    TPlayerSet mixed;
    mix_.GetResult(carry_.data(), mixed, outputGain_);
}

TPlayerSet TPlayoutMixer::TakeTalking() {
    TPlayerSet t = talking_;
    talking_.Clear();
    return t;
}

// --- TLowDelayPlayout ---

namespace {
constexpr std::size_t QueueRecords = 1024;
}

TLowDelayPlayout::TLowDelayPlayout(TFrameDecoderFactory factory)
    : mixer_(std::make_unique<TPlayoutMixer>(std::move(factory))), queue_(QueueRecords) {
    for (auto& g : gains_) g.store(1.0f);
}

TLowDelayPlayout::~TLowDelayPlayout() = default;

void TLowDelayPlayout::Push(const TRecord& record) {
    // The lock lets several threads push into the one queue in turn.
    std::lock_guard g(producers_);
    queue_.Push(&record, 1);  // a full queue (the device stopped pulling) drops the record
}

void TLowDelayPlayout::Open(PlayerId player) {
    {
        // Made here, on the caller's thread: the callback only touches open speakers, and this
        // one is not open until the record below reaches it.
        std::lock_guard g(producers_);
        mixer_->Prepare(player);
    }
    // The gain is reset before the open record is queued, so the reopened player starts at full
    // volume.
    gains_[player].store(1.0f);
    TRecord r;
    r.Kind = TKind::Open;
    r.Player = player;
    Push(r);
}

void TLowDelayPlayout::Close(PlayerId player) {
    TRecord r;
    r.Kind = TKind::Close;
    r.Player = player;
    Push(r);
}

void TLowDelayPlayout::CloseAll() {
    TRecord r;
    r.Kind = TKind::CloseAll;
    Push(r);
}

void TLowDelayPlayout::Deliver(PlayerId player, std::uint32_t sequence, const std::uint8_t* payload,
                               std::size_t size) {
    TRecord r;
    r.Kind = TKind::Frame;
    r.Player = player;
    r.Sequence = sequence;
    r.Size = static_cast<std::uint16_t>(std::min<std::size_t>(size, r.Payload.size()));
    std::memcpy(r.Payload.data(), payload, r.Size);
    Push(r);
}

void TLowDelayPlayout::Render(std::int16_t* out, int count) noexcept {
    // The clock is read once, so every frame applied in this batch gets the same arrival time.
    const std::int64_t clock = mixer_->Clock();
    const TRecord* r = nullptr;
    // Records are applied in queue order before anything is rendered, so an Open always comes
    // before the frames that follow it.
    while (queue_.ReadRegion(r) > 0) {
        switch (r->Kind) {
            case TKind::Open:
                mixer_->Open(r->Player);
                break;
            case TKind::Close:
                mixer_->Close(r->Player);
                break;
            case TKind::CloseAll:
                mixer_->CloseAll();
                break;
            case TKind::Frame: {
                mixer_->Arrive(r->Player, r->Sequence, r->Payload.data(), r->Size, clock);
                break;
            }
        }
        queue_.Consume(1);
    }
    for (int i = 0; i < mixer_->OpenCount(); ++i) {
        const PlayerId p = mixer_->OpenList()[i];
        // Gains set from other threads are copied into the mixer on every render.
        mixer_->SetPlayerGain(p, gains_[p].load(std::memory_order_relaxed));
    }
    mixer_->SetOutputGain(outputGain_.load(std::memory_order_relaxed));
    mixer_->Render(out, count);
    const TPlayerSet heard = mixer_->TakeTalking();
    if (!heard.Empty()) {
        std::array<std::uint64_t, 4> words{};
        for (int i = 0; i < mixer_->OpenCount(); ++i) {
            const PlayerId p = mixer_->OpenList()[i];
            // p >> 6 selects the word and p & 63 the bit: player 70 sets bit 6 of word 1.
            if (heard.Contains(p)) words[p >> 6] |= 1ull << (p & 63);
        }
        for (int w = 0; w < 4; ++w)
            if (words[w]) talking_[w].fetch_or(words[w], std::memory_order_relaxed);
    }
    delayMs_.store(mixer_->DelayMs(), std::memory_order_relaxed);
    renders_.fetch_add(1, std::memory_order_relaxed);
}

TPlayerSet TLowDelayPlayout::TakeTalking() {
    TPlayerSet set;
    for (int w = 0; w < 4; ++w) {
        // The exchange reads and clears a word in one step. Each loop turn takes the lowest set
        // bit and then removes it.
        std::uint64_t bits = talking_[w].exchange(0, std::memory_order_relaxed);
        while (bits) {
            const int b = __builtin_ctzll(bits);
            set.Include(static_cast<PlayerId>(w * 64 + b));
            bits &= bits - 1;
        }
    }
    return set;
}

}  // namespace orvane
