#pragma once

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "support/Until.h"

namespace orvane::test {

// Runs the thread's event loop until done() holds or limit has passed; true when it held.
template <class Done>
bool UntilEvents(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return Until(done, limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // As QTest::qWait does: objects given to deleteLater go too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

}  // namespace orvane::test
