/*
 * Turns event texts into desktop notifications. Tell drops a text while WindowActive reports true;
 * otherwise it hands the text to TNotificationQueue with the elapsed clock and sends whatever the
 * queue releases at once. Arm then sets a single-shot timer for the queue's next due time. When
 * the timer fires, it sends what is due and arms again, and an activation of the window empties
 * the queue.
 */
#include "ui/EventNotifier.h"

#include <QTimer>
#include <algorithm>

#include "ui/DesktopNotifier.h"

namespace orvane::ui {

TEventNotifier::TEventNotifier(TDesktopNotifier* desktop, QObject* parent, std::int64_t gapMs)
    : QObject(parent), desktop_(desktop), queue_(gapMs), timer_(new QTimer(this)) {
    // Every time the queue sees is in milliseconds since this object was made.
    clock_.start();
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (const auto text = queue_.TakeDue(clock_.elapsed())) Send(*text);
        Arm();
    });
}

void TEventNotifier::Tell(const std::optional<std::string>& text) {
    // When WindowActive is unset, the window counts as being in the background, so every text that
    // is switched on goes to the queue.
    if (!text || (WindowActive && WindowActive())) return;
    if (const auto now = queue_.Add(*text, clock_.elapsed())) Send(*now);
    Arm();
}

void TEventNotifier::WindowActivated() {
    // WindowActive decides what counts as active; an activation it does not count drops
    // nothing.
    if (WindowActive && !WindowActive()) return;
    queue_.Clear();
    timer_->stop();
}

void TEventNotifier::Arm() {
    const std::optional<std::int64_t> due = queue_.DueAt();
    if (!due) return timer_->stop();
    // The delay is clamped at zero, so a due time already past fires on the next pass of the event
    // loop.
    timer_->start(static_cast<int>(std::max<std::int64_t>(0, *due - clock_.elapsed())));
}

void TEventNotifier::Send(const std::string& text) {
    const QString body = QString::fromStdString(text);
    if (desktop_) desktop_->Show(QStringLiteral("Chorvanta"), body);
    emit shown(body);
}

}  // namespace orvane::ui
