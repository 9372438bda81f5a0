/*
 * Gives the dialog tests their common ground: hand-overs that record calls and hold back
 * callbacks, and a fixture that stands a controller and settings on the fake engine. A test feeds
 * settings through configure() and queue lists through queues(), then calls open(), since the
 * opening defaults are read from what is loaded by then. What the dialog state does comes back
 * through three channels: messages in the engine, close requests in closes and notices in notices.
 * open() clears the engine's messages and starts a new close spy, but notices keep adding up over
 * several dialogs of one test.
 */
#pragma once

#include "models/download_controller.h"
#include "models/new_download_state.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "services/file_picker_service.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/wait_until.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace velmora::test {

// Hand-overs a test scripts: devices and page resolve that answer when told.
class FakeHandoffs final : public NewDownloadHandoffs {
public:
    // Read afresh by each targetDevices() call, so a test can change the list between dialogs.
    QList<TargetDevice> devices;
    struct Dispatch {
        QString device, url, saveDir;
        std::optional<QString> fileName;
    };
    // Filled before the answer is given, so it also holds dispatches that fail or still wait.
    std::vector<Dispatch> dispatched;
    // Answers of dispatches, in order; missing answers are true.
    QList<bool> dispatchAnswers;
    // Set: dispatches wait here for the test to answer.
    bool deferDispatch = false;
    // Move a callback out of here before calling it: the answer may start the next dispatch, which
    // appends to this same vector.
    std::vector<std::function<void(bool)>> pendingDispatches;

    bool resolveApplies = false;
    // Holds one callback; a second resolvePage() would replace the first.
    std::function<void(PageResolveOutcome)> pendingResolve;
    std::vector<PageResolveRequest> resolveRequests;
    // Counting is all a cancel does here. The waiting callback stays unanswered until the test
    // calls it.
    int resolveCancels = 0;

    QList<TargetDevice> targetDevices() const override { return devices; }
    void dispatchToDevice(const TargetDevice& device, const QString& url, const QString& saveDir,
                          const std::optional<QString>& fileName,
                          std::function<void(bool)> done) override {
        dispatched.push_back({device.id, url, saveDir, fileName});
        if (deferDispatch)
            return pendingDispatches.push_back(std::move(done));
        // Answers are used up from the front: with {false} the first dispatch fails and a second
        // one gets true. The callback runs before this call returns.
        done(dispatchAnswers.isEmpty() ? true : dispatchAnswers.takeFirst());
    }
    bool canResolvePage(const QString&) const override { return resolveApplies; }
    void resolvePage(const PageResolveRequest& request,
                     std::function<void(PageResolveOutcome)> done) override {
        resolveRequests.push_back(request);
        pendingResolve = std::move(done);
    }
    void cancelPageResolve() override { ++resolveCancels; }
};

// A controller and settings bound to the fake engine, and a dialog state over them.
class NewDownloadTest : public BridgeTest {
protected:
    // The static resets come before the settings and controller are built, so these start from the
    // reset state. The folder "/dl" lets a plain dialog submit, because an empty folder blocks it.
    void SetUp() override {
        BridgeTest::SetUp();
        SettingsProvider::resetForTests();
        SystemProxyStatusService::resetForTests();
        clock = std::make_unique<FakeClock>();
        controller = std::make_unique<DownloadController>();
        settings = std::make_unique<SettingsProvider>(false);
        configure({{"default_save_dir", "/dl"}});
        engine->clearSent();
    }
    // The state goes first because it was handed references to the settings and the controller.
    // The event loop then runs once more while the fake clock and the engine still exist.
    void TearDown() override {
        state.reset();
        settings.reset();
        controller.reset();
        spinEventLoop();
        clock.reset();
        BridgeTest::TearDown();
    }

    // Values add to those applied earlier in the test; a key that is left out keeps its former
    // value.
    void configure(const std::map<QString, QString>& values) {
        QList<bindings::ConfigEntry> entries;
        for (const auto& [k, v] : values)
            entries.append({k, v});
        settings->applyLoadedConfig(entries);
    }

    // Spins the event loop so that the posted list has arrived before the test goes on.
    void queues(const QList<bindings::QueueInfo>& list) {
        ASSERT_TRUE(engine->post(bindings::AllQueues{list}));
        spinEventLoop();
    }

    // Replaces the state, so a reference from an earlier open() dangles afterwards. The notice
    // connection uses the state as its context and ends with it.
    NewDownloadState& open(NewDownloadHandoffs* h = nullptr) {
        state = std::make_unique<NewDownloadState>(*controller, *settings, systemFilePicker(), h);
        closes = std::make_unique<QSignalSpy>(state.get(), &NewDownloadState::closeRequested);
        state->connect(state.get(), &NewDownloadState::notice, state.get(),
                       [this](const NewDownloadNotice& n) { notices.push_back(n); });
        engine->clearSent();
        return *state;
    }

    // Filters the engine's messages by key, in sending order; open() has dropped those from before
    // the dialog.
    std::vector<bindings::SaveConfig> saves(const QString& key) const {
        std::vector<bindings::SaveConfig> out;
        for (const auto& s : engine->sentOf<bindings::SaveConfig>()) {
            if (s.key == key)
                out.push_back(s);
        }
        return out;
    }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<NewDownloadState> state;
    std::unique_ptr<QSignalSpy> closes;
    std::vector<NewDownloadNotice> notices;
};

}  // namespace velmora::test
