/*
 * Runs settings tests against a fake engine and a fake clock, with log lines captured. A test
 * calls make() first, feeds in configuration or engine messages through deliver() and post(), then
 * reads the effects back through saves() and logCount(). Static state of the provider and the log
 * service is reset before and after the test body.
 */
#pragma once

#include "base/log.h"
#include "models/settings_provider.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace velmora::test {

using KeyValue = std::pair<QString, QString>;

// A bound fake engine, a fake clock, captured log lines and a fresh settings object.
class SettingsTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        SettingsProvider::resetForTests();
        LogService::resetForTests();
        log = std::make_unique<LogCapture>();
        clock = std::make_unique<FakeClock>();
    }
    // The provider goes before the clock and the log capture. Left to member order, the log
    // capture would be destroyed while the provider still exists.
    void TearDown() override {
        settings.reset();
        clock.reset();
        log.reset();
        SettingsProvider::resetForTests();
        LogService::resetForTests();
        BridgeTest::TearDown();
    }

    // A second call builds the new provider before the old one is destroyed, and references
    // returned earlier then dangle.
    SettingsProvider& make(bool enableFileAssoc = true) {
        settings = std::make_unique<SettingsProvider>(enableFileAssoc);
        return *settings;
    }

    static QList<bindings::ConfigEntry> entries(std::initializer_list<KeyValue> pairs) {
        QList<bindings::ConfigEntry> out;
        for (const auto& [key, value] : pairs)
            out.append({key, value});
        return out;
    }

    // Delivers a ConfigLoaded through its stream, as the engine would.
    void deliver(std::initializer_list<KeyValue> pairs) {
        bindings::signalStream<bindings::ConfigLoaded>().add(
            {bindings::ConfigLoaded{entries(pairs)}});
        bindings::Microtasks::flush();
    }

    template <class T>
    void post(const T& message) {
        bindings::signalStream<T>().add({message});
        bindings::Microtasks::flush();
    }

    std::vector<KeyValue> saves() const {
        std::vector<KeyValue> out;
        for (const auto& s : engine->sentOf<bindings::SaveConfig>())
            out.emplace_back(s.key, s.value);
        return out;
    }

    int logCount(const QString& part) const { return log->count(part); }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<LogCapture> log;
};

}  // namespace velmora::test
