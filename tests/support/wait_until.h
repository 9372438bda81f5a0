#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace velmora::test {

// Spins the event loop until `condition` holds or `timeoutMs` passes. Returns the condition.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

// Lets queued work run: a few turns of the event loop.
inline void spinEventLoop(int turns = 3) {
    for (int i = 0; i < turns; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace velmora::test
