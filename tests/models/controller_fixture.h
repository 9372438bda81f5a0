/*
 * Runs a real DownloadController against the fake engine, so tests can feed it engine messages,
 * move a fake clock and count its change signals. A delivered message passes through the receive
 * port and the event loop before the test goes on to look at the controller. The builders make
 * tasks and progress events from an id, a status and whichever fields a test cares about.
 */
#pragma once

#include "models/download_controller.h"
#include "print_qt.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/wait_until.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

// A controller bound to the fake engine, with time under the test's control.
class ControllerTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        clock = std::make_unique<FakeClock>();
        controller = std::make_unique<DownloadController>();
        // Attached after construction, so signals from the constructor are not counted.
        changes = std::make_unique<QSignalSpy>(controller.get(), &DownloadController::changed);
    }
    void TearDown() override {
        // Reverse order of SetUp: the spy goes before the controller it watches, and the
        // controller before the clock it was created under.
        changes.reset();
        controller.reset();
        clock.reset();
        BridgeTest::TearDown();
    }

    // Posts one engine message through the real receive port and lets it reach the streams.
    template <class T>
    void deliver(const T& message) {
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_TRUE(engine->post(message));
        spinEventLoop();
    }

    static bindings::TaskInfo info(const QString& id, qint64 status,
                                   bindings::TaskInfo fields = {}) {
        fields.id = id;
        // Just the empty fields get defaults, so a test can pass its own url such as "magnet:?",
        // while id and status are overwritten.
        if (fields.url.isEmpty())
            fields.url = "https://example.com/" + id;
        fields.status = status;
        if (fields.createdAt.isEmpty())
            fields.createdAt = "1700000000";
        return fields;
    }

    static bindings::TaskProgress progress(const QString& id, qint64 status,
                                           bindings::TaskProgress fields = {}) {
        fields.taskId = id;
        fields.status = status;
        return fields;
    }

    static bindings::TaskProgress deletedEvent(const QString& id) {
        // Status 4 alone is an ordinary failure; the error text is what marks it as a deletion.
        return progress(id, 4, {.errorMessage = "deleted"});
    }

    void snapshot(const QList<bindings::TaskInfo>& tasks) { deliver(bindings::AllTasks{tasks}); }

    QStringList ids() const {
        QStringList out;
        for (const auto& t : controller->tasks())
            out << t.id();
        return out;
    }

    // The task must exist, since there is no fallback for a missing one.
    DownloadTask taskOf(const QString& id) const { return controller->taskById(id).value(); }

    // Counts the signals since the last call and starts over, so a bare call discards what the
    // setup emitted.
    int notifications() {
        const int n = static_cast<int>(changes->count());
        changes->clear();
        return n;
    }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<QSignalSpy> changes;
};

}  // namespace velmora::test
