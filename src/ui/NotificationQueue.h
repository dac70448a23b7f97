#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ui {

// Keeps desktop notifications from piling up: at most one is shown per gap; what happens
// within the gap after one waits and is shown at the gap's end as one notification, its texts
// one per line. Times are milliseconds on a steady clock.
class TNotificationQueue {
  public:
    static constexpr std::int64_t DefaultGapMs = 4000;
    // Lines one merged notification shows; more are counted in a last line.
    static constexpr std::size_t MaxLines = 4;

    explicit TNotificationQueue(std::int64_t gapMs = DefaultGapMs) : gapMs_(gapMs) {}

    // An event's text at now: returned when it is to be shown at once, otherwise it waits.
    std::optional<std::string> Add(std::string text, std::int64_t now);
    // The waiting texts as one, once their time has come; none before or when nothing waits.
    std::optional<std::string> TakeDue(std::int64_t now);
    // When TakeDue gives the waiting texts; none when nothing waits.
    std::optional<std::int64_t> DueAt() const;
    // The waiting texts are dropped (the user looks at the window now).
    void Clear() { waiting_.clear(); }

    // Several texts as one notification's body.
    static std::string Merge(const std::vector<std::string>& texts);

  private:
    std::int64_t gapMs_;
    std::optional<std::int64_t> lastShown_;
    std::vector<std::string> waiting_;
};

}  // namespace orvane::ui
