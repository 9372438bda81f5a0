// The new-download dialog over a fresh controller and settings in the main-window ground.
#pragma once

#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "new_download_fixture.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/new_download_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace velmora::test {

class NewDownloadDialogTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        QGuiApplication::clipboard()->clear();
        controller = std::make_unique<DownloadController>();
        settings = std::make_unique<SettingsProvider>(false);
        settings->applyLoadedConfig({bindings::ConfigEntry{"default_save_dir", "/downloads"}});
        root()->show();
        engine->clearSent();
    }
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        spinEventLoop();
        settings.reset();
        controller.reset();
        MainWindowTest::TearDown();
    }

    NewDownloadDialog* open(NewDownloadHandoffs* h = nullptr) {
        dialog = showNewDownloadDialog(root(), *controller, *settings, h);
        spinEventLoop();
        return dialog;
    }
    bool isOpen() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog != nullptr;
    }
    void type(const QString& text) {
        dialog->entryBox()->editor()->setPlainText(text);
        spinEventLoop();
    }
    static bool shown(QWidget* w) { return w->isVisibleTo(w->window()); }

    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<SettingsProvider> settings;
    QPointer<NewDownloadDialog> dialog;
};

}  // namespace velmora::test
