// The browser intake against the fake engine, with a fake quick popup and a fake main-window
// dialog side.
#pragma once

#include "base/kv_store.h"
#include "models/settings_provider.h"
#include "services/link/external_download_service.h"
#include "support/fake_engine.h"
#include "support/fake_kv_backend.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <deque>

namespace velmora::test {

// Both answers are given inside the call, after the request has been recorded, so a refused
// request still counts in appended or shown. By default the popup is hidden and refuses, which
// sends requests on to the dialog unless a test sets the flags.
class FakePopup final : public QuickPopupPort {
public:
    bool isVisible() const override { return visible; }
    bool isShowing() const override { return false; }
    void tryAppend(const bindings::ExternalDownloadRequest& request,
                   std::function<void(bool)> done) override {
        appended.push_back(request);
        done(takesAppend);
    }
    void tryShow(const bindings::ExternalDownloadRequest& request, const QString& saveDir,
                 std::function<void(bool)> done) override {
        shown.push_back({request, saveDir});
        done(takesShow);
    }
    // An empty function takes the handler away again; tests read redispatch as a bool to see
    // whether one is installed.
    void setRedispatchHandler(
        std::function<void(const bindings::ExternalDownloadRequest&)> handler) override {
        redispatch = std::move(handler);
    }

    bool visible = false;
    bool takesAppend = false;
    bool takesShow = false;
    std::vector<bindings::ExternalDownloadRequest> appended;
    std::vector<std::pair<bindings::ExternalDownloadRequest, QString>> shown;
    std::function<void(const bindings::ExternalDownloadRequest&)> redispatch;
};

// The main window's side: records the dialogs it opens and closes them on demand.
struct FakeDialogSide {
    // The callbacks hold this and read the flags when they are called, so a test can change
    // hasContext or mounted after init. This object must outlive the service's use of the port.
    QuickDialogPort port() {
        return {.hasContext = [this] { return hasContext; },
                .navigateHome = [this] { ++homeCalls; },
                .bringToFront =
                    [this](std::function<void(bool)> done) {
                        ++restores;
                        done(mounted);
                    },
                .show =
                    [this](const QuickDownloadRequest& request, std::function<void()> closed) {
                        opened.push_back(request);
                        // Until closeOne runs this callback, the intake goes on treating the
                        // dialog as open.
                        closers.push_back(std::move(closed));
                    }};
    }
    // Closes the oldest open dialog.
    void closeOne() {
        ASSERT_FALSE(closers.empty());
        // The callback leaves the list before it runs, because closing one dialog can open the
        // next, which adds its own callback to the same list.
        auto closed = std::move(closers.front());
        closers.pop_front();
        closed();
        spinEventLoop();
    }

    bool hasContext = true;
    bool mounted = true;
    int homeCalls = 0;
    int restores = 0;
    std::vector<QuickDownloadRequest> opened;
    std::deque<std::function<void()>> closers;
};

class IntakeTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // The store is replaced per test, so a flag written by one test, such as
        // analytics_ext_connected, is not seen by the next.
        KvStore::resetForTests(std::make_unique<FakeKvBackend>());
        SettingsProvider::resetForTests();
        ExternalDownloadService::shutdown();
        settings = std::make_unique<SettingsProvider>(false);
    }
    void TearDown() override {
        // The service is static and was given a raw settings pointer and callbacks into this
        // fixture, so it is shut down before either goes away.
        ExternalDownloadService::shutdown();
        ExternalDownloadService::setPopupPort(nullptr);
        settings.reset();
        SettingsProvider::resetForTests();
        BridgeTest::TearDown();
    }
    // Values are given as text, as in "true" or "8". Calling it again after start() affects later
    // requests.
    void configure(QList<std::pair<QString, QString>> values) {
        QList<bindings::ConfigEntry> entries;
        for (const auto& [key, value] : values)
            entries.append({key, value});
        settings->applyLoadedConfig(entries);
    }
    void start(bool withPopup = true) {
        // The port is set before init, which installs the redispatch handler on it. With false the
        // port stays null and requests go to the dialog.
        if (withPopup)
            ExternalDownloadService::setPopupPort(&popup);
        ExternalDownloadService::init(settings.get(), dialog.port());
    }
    // As the engine delivers a browser request.
    void request(const QString& url, const QString& filename = {}, const QString& saveDir = {},
                 const QString& audioUrl = {}) {
        bindings::ExternalDownloadRequest r;
        r.url = url;
        r.filename = filename;
        r.saveDir = saveDir;
        r.referrer = QStringLiteral("https://ref.example/");
        r.fileSize = 2048;
        r.mimeType = QStringLiteral("application/zip");
        r.cookies = QStringLiteral("c=1");
        r.audioUrl = audioUrl;
        ASSERT_TRUE(engine->post(r));
        // The posted message is handled in the event loop, so its effects can be checked once this
        // returns.
        spinEventLoop();
    }

    LogCapture log;
    std::unique_ptr<SettingsProvider> settings;
    FakePopup popup;
    FakeDialogSide dialog;
};

}  // namespace velmora::test
