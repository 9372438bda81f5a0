// A themed window bound to the fake engine, with the English texts, a toast host, fresh
// process-wide services and time under the test's control: the ground for main-window tests.
#pragma once

#include "base/kv_store.h"
#include "bindings/messages.h"
#include "i18n/i18n_instance.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "services/power_service.h"
#include "services/shutdown_service.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/overlay_layer.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace velmora::test {

// The shipped English texts, for checks of texts without a window.
inline S englishTexts() {
    useEnglishTexts();
    return I18nInstance::main().currentS();
}

class MainWindowTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        KvStore::resetForTests();
        SettingsProvider::resetForTests();
        ShutdownService::resetForTests();
        PowerService::resetForTests();
        SystemProxyStatusService::resetForTests();
        clock = std::make_unique<FakeClock>();
        window = std::make_unique<ThemedWindow>(false, 1.0, QSize(1280, 800));
        sonner = new VelmSonner(root());
        root()->activateWindow();
        QApplication::setActiveWindow(root());
    }
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        window.reset();
        spinEventLoop();
        clock.reset();
        BridgeTest::TearDown();
    }

    QWidget* root() const { return window->root(); }
    S texts() const { return I18nInstance::main().currentS(); }

    // Posts one engine message through the real receive port and lets it reach the streams.
    template <class T>
    void deliver(const T& message) {
        ASSERT_TRUE(engine->post(message));
        spinEventLoop();
    }

    static bindings::TaskInfo info(const QString& id, qint64 status,
                                   bindings::TaskInfo fields = {}) {
        fields.id = id;
        if (fields.url.isEmpty())
            fields.url = "https://example.com/" + id;
        if (fields.fileName.isEmpty())
            fields.fileName = id + ".bin";
        fields.status = status;
        if (fields.createdAt.isEmpty())
            fields.createdAt = "1700000000";
        return fields;
    }

    // A left click in the middle of a widget.
    static void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(widget, button, Qt::NoModifier, widget->rect().center());
    }

    // Clicks row `index` of the open context menu; `dividers` of them stand before it.
    void clickMenuRow(int index, int dividers = 0) {
        QWidget* menu = openContextMenu(root());
        ASSERT_NE(menu, nullptr);
        QWidget* rows = menu->findChildren<QWidget*>().first();
        const QPoint p(rows->width() / 2, index * 36 + dividers * 9 + 18);
        QTest::mouseClick(rows, Qt::LeftButton, {}, p);
        spinEventLoop();
    }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<ThemedWindow> window;
    VelmSonner* sonner = nullptr;
};

}  // namespace velmora::test
