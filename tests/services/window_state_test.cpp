#include "base/kv_store.h"
#include "services/window_state_service.h"
#include "support/fake_clock.h"
#include "support/fake_kv_backend.h"
#include "support/fake_window.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::FakeWindow;

class WindowStateTest : public ::testing::Test {
protected:
    void TearDown() override {
        WindowStateService::resetForTests();
        KvStore::resetForTests();
    }

    // A fresh start: a store holding `values`, the service loaded and applied to a new window.
    FakeWindow* start(std::map<QString, KvValue> values = {}) {
        KvStore::resetForTests(std::make_unique<test::FakeKvBackend>(std::move(values), &writes));
        KvStore::instance().init();
        WindowStateService::resetForTests();
        auto window = std::make_unique<FakeWindow>();
        FakeWindow* raw = window.get();
        service().setWindow(std::move(window));
        service().loadState();
        service().applyState();
        return raw;
    }
    static WindowStateService& service() { return WindowStateService::instance(); }
    static std::optional<double> stored(const char* key) {
        return KvStore::instance().getDouble(QString::fromLatin1(key));
    }

    test::FakeClock clock;
    test::LogCapture log;
    QStringList writes;
};

TEST_F(WindowStateTest, NothingSavedGivesTheDefaultSizeCentredAndNotMaximised) {
    FakeWindow* w = start();
    EXPECT_EQ(w->calls, (QStringList{"size 1280x720", "center"}));
    EXPECT_TRUE(log.contains("loaded: position=(null, null), size=(nullxnull), maximized=false"));
    EXPECT_TRUE(log.contains("applied default size: 1280x720"));
    EXPECT_TRUE(log.contains("applied center alignment (no saved position)"));
}

TEST_F(WindowStateTest, SavedBoundsAreAppliedWithinTheLimits) {
    struct Case {
        double x, y, width, height;
        QStringList calls;
        const char* line;
    };
    const Case cases[] = {
        {100, 80, 1000, 700, {"size 1000x700", "move 100,80"}, "applied position: (100.0, 80.0)"},
        {10, 20, 600, 400, {"size 900x500", "move 10,20"}, "applied size: 900.0x500.0"},
        {-500,
         20000,
         1000,
         700,
         {"size 1000x700", "move -500,20000"},
         "applied position: (-500.0, 20000.0)"},
        {-800,
         10,
         1000,
         700,
         {"size 1000x700", "center"},
         "saved position (-800.0, 10.0) invalid or off-screen (size 1000.0x700.0), centering "
         "instead"},
        {10, 20000.5, 1000, 700, {"size 1000x700", "center"}, "invalid or off-screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeWindow* w = start({{"window_state_x", c.x},
                               {"window_state_y", c.y},
                               {"window_state_width", c.width},
                               {"window_state_height", c.height}});
        EXPECT_EQ(w->calls, c.calls);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.line)));
    }
}

TEST_F(WindowStateTest, AnIntegerPositionInTheStoreReadsAsAbsentSoTheWindowIsCentred) {
    // The file backend drops integers on load; the store then has no left edge.
    FakeWindow* w = start(
        {{"window_state_y", 50.0}, {"window_state_width", 1000.0}, {"window_state_height", 700.0}});
    EXPECT_EQ(w->calls, (QStringList{"size 1000x700", "center"}));
}

TEST_F(WindowStateTest, MovesWithinTheDebounceWriteTheBoundsOnce) {
    FakeWindow* w = start();
    writes.clear();
    for (int i = 0; i < 10; ++i) {
        w->pos = QPointF(100 + i, 50);
        w->sz = QSizeF(1000, 700);
        service().debounceSave();
        clock.advance(40);
    }
    clock.advance(499 - 40);
    EXPECT_TRUE(writes.isEmpty());
    clock.advance(1);
    EXPECT_EQ(writes,
              (QStringList{"put window_state_maximized", "put window_state_x", "put window_state_y",
                           "put window_state_width", "put window_state_height"}));
    EXPECT_EQ(stored("window_state_x"), 109.0);
    EXPECT_TRUE(
        log.contains("saved: position=(109.0, 50.0), size=(1000.0x700.0), maximized=false"));
}

TEST_F(WindowStateTest, MaximisedWindowKeepsItsLastNormalFrameAcrossARestart) {
    FakeWindow* w = start();
    w->pos = QPointF(100, 80);
    w->sz = QSizeF(1000, 700);
    service().debounceSave();
    clock.advance(500);
    service().onMaximized();
    w->pos = QPointF(0, 0);
    w->sz = QSizeF(1920, 1080);
    service().saveNow();  // the window closes before the debounce ends
    EXPECT_TRUE(log.contains("saved (maximized=true, normal bounds=100.0,80.0 1000.0x700.0)"));
    EXPECT_EQ(writes.last(), QStringLiteral("flush"));

    const auto values = std::map<QString, KvValue>{
        {"window_state_x", *stored("window_state_x")},
        {"window_state_y", *stored("window_state_y")},
        {"window_state_width", *stored("window_state_width")},
        {"window_state_height", *stored("window_state_height")},
        {"window_state_maximized", *KvStore::instance().getBool("window_state_maximized")}};
    FakeWindow* next = start(values);
    EXPECT_EQ(next->calls, (QStringList{"size 1000x700", "move 100,80", "maximize"}));
    EXPECT_TRUE(service().isMaximized());
}

TEST_F(WindowStateTest, AMinimisedOrHiddenWindowIsSavedOnlyWhenForced) {
    FakeWindow* w = start();
    w->minimized = true;
    w->pos = QPointF(5, 6);
    w->sz = QSizeF(1000, 700);
    writes.clear();
    service().debounceSave();
    clock.advance(500);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_TRUE(log.contains("save skipped: visible=true, minimized=true"));
    service().saveNow();
    EXPECT_EQ(stored("window_state_x"), 5.0);
}

TEST_F(WindowStateTest, APositionOutOfRangeIsNeverSavedButTheFlagIs) {
    FakeWindow* w = start();
    w->pos = QPointF(-501, 0);
    w->sz = QSizeF(1000, 700);
    service().saveNow();
    EXPECT_FALSE(stored("window_state_x"));
    EXPECT_EQ(KvStore::instance().getBool("window_state_maximized"), false);
    EXPECT_TRUE(
        log.contains("save skipped: position (-501.0, 0.0) out of valid range [-500.0, "
                     "20000.0]"));
}

TEST_F(WindowStateTest, DisposeCancelsAPendingSave) {
    FakeWindow* w = start();
    w->sz = QSizeF(1000, 700);
    writes.clear();
    service().debounceSave();
    service().dispose();
    clock.advance(1000);
    EXPECT_TRUE(writes.isEmpty());
}

}  // namespace
}  // namespace velmora
