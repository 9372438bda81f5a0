#include "bindings/signal_stream.h"

#include "bindings/bridge.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velmora::bindings {

namespace {

struct MicrotaskQueue {
    std::deque<std::function<void()>> tasks;
    bool flushPosted = false;
};

MicrotaskQueue& queue() {
    static MicrotaskQueue q;
    return q;
}

std::vector<std::function<void()>>& streamResets() {
    static std::vector<std::function<void()>> resets;
    return resets;
}

}  // namespace

void Microtasks::schedule(std::function<void()> task) {
    auto& q = queue();
    q.tasks.push_back(std::move(task));
    if (!q.flushPosted && QCoreApplication::instance()) {
        q.flushPosted = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                queue().flushPosted = false;
                Microtasks::flush();
            },
            Qt::QueuedConnection);
    }
}

void Microtasks::flush() {
    // The posted flush stays pending even when a drain flushes first, so a burst of messages
    // posts one event, not one per message.
    auto& q = queue();
    while (!q.tasks.empty()) {
        auto task = std::move(q.tasks.front());
        q.tasks.pop_front();
        // A failing listener must not stop the deliveries after it.
        try {
            task();
        } catch (const std::exception& e) {
            reportUncaughtError(QString::fromUtf8(e.what()));
        } catch (...) {
            reportUncaughtError(QStringLiteral("unknown error"));
        }
    }
}

bool Microtasks::isEmpty() {
    return queue().tasks.empty();
}

namespace detail {
void registerStreamReset(std::function<void()> reset) {
    streamResets().push_back(std::move(reset));
}

void reportListenerFailure(const char* what) {
    reportUncaughtError(QString::fromUtf8(what));
}
}  // namespace detail

void resetSignalStreamsForTests() {
    for (auto& reset : streamResets())
        reset();
    queue().tasks.clear();
}

}  // namespace velmora::bindings
