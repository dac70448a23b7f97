/*
 * Rate-limits notifications. Add shows a text at once when nothing waits and the gap has passed;
 * otherwise it queues the text. TakeDue later merges the queue into one text once a gap has passed
 * since the last one shown.
 */
#include "ui/NotificationQueue.h"

namespace orvane::ui {

std::optional<std::string> TNotificationQueue::Add(std::string text, std::int64_t now) {
    // A new text never jumps ahead of waiting ones, so the order is kept.
    if (waiting_.empty() && (!lastShown_ || now - *lastShown_ >= gapMs_)) {
        lastShown_ = now;
        return text;
    }
    waiting_.push_back(std::move(text));
    return std::nullopt;
}

std::optional<std::int64_t> TNotificationQueue::DueAt() const {
    if (waiting_.empty()) return std::nullopt;
    return lastShown_ ? *lastShown_ + gapMs_ : 0;
}

std::optional<std::string> TNotificationQueue::TakeDue(std::int64_t now) {
    const std::optional<std::int64_t> due = DueAt();
    if (!due || now < *due) return std::nullopt;
    std::string text = Merge(waiting_);
    waiting_.clear();
    lastShown_ = now;
    return text;
}

std::string TNotificationQueue::Merge(const std::vector<std::string>& texts) {
    std::string body;
    // With six texts, three are listed and a last line reads "and 3 more", so the body stays at
    // MaxLines lines.
    const std::size_t shown = texts.size() > MaxLines ? MaxLines - 1 : texts.size();
    for (std::size_t i = 0; i < shown; ++i) body += (i ? "\n" : "") + texts[i];
    if (shown < texts.size()) body += "\nand " + std::to_string(texts.size() - shown) + " more";
    return body;
}

}  // namespace orvane::ui
