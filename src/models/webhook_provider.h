// What the engine reports about webhooks (delivery log, presets, template variables), endpoint
// tests in flight and the sample-event simulation. One per notification settings section.
#pragma once

#include "base/clock.h"
#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "models/settings_webhooks.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class WebhookProvider : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxDeliveries = 1000;
    static constexpr int kSimulateAckMs = 10'000;
    static constexpr int kExpectedDeliveriesMs = 75'000;

    explicit WebhookProvider(QObject* parent = nullptr);
    ~WebhookProvider() override;

    const QList<bindings::WebhookDeliveryEntry>& deliveries() const { return deliveries_; }
    const QList<bindings::WebhookPresetEntry>& presets() const { return presets_; }
    const QStringList& templateVariables() const { return templateVariables_; }
    const std::optional<bindings::WebhookTestResult>& lastTestResult() const {
        return lastTestResult_;
    }
    const QString& testingRequestId() const { return testingRequestId_; }
    bool testing() const { return testing_; }
    bool simulating() const { return simulating_; }
    int expectedDeliveries() const { return expectedDeliveries_; }
    std::optional<int> lastSimulateTargets() const { return lastSimulateTargets_; }
    bool disposed() const { return disposed_; }

    void testEndpoint(const WebhookEndpoint& endpoint);
    bool isTesting(const QString& endpointId) const;
    // The editor opens without an earlier test's result; tests in flight stay recorded.
    void resetTestState();
    void simulate();
    void clearDeliveries();
    int pendingCount() const;
    // The preset with the id, else the "custom" preset, else none.
    const bindings::WebhookPresetEntry* presetById(const QString& id) const;
    void dispose();

signals:
    void changed();

private:
    void onDeliveries(const bindings::WebhookDeliveries& m);
    void onDeliveriesDelta(const bindings::WebhookDeliveriesDelta& m);
    void onPresets(const bindings::WebhookPresets& m);
    void onTestResult(const bindings::WebhookTestResult& m);
    void onSimulateAck(const bindings::WebhookSimulateAck& m);
    void clearExpectedDeliveries();
    int remainingExpectedDeliveries() const;
    void settleAfterDeliveryChange();
    void safeNotify();

    QList<bindings::WebhookDeliveryEntry> deliveries_;
    QList<bindings::WebhookPresetEntry> presets_;
    QStringList templateVariables_;
    std::optional<bindings::WebhookTestResult> lastTestResult_;
    QString testingRequestId_;
    bool testing_ = false;
    bool disposed_ = false;
    QHash<QString, QString> testsInFlight_;  // request id -> endpoint id
    bool simulating_ = false;
    std::unique_ptr<Timer> simulateAckTimer_;
    int expectedDeliveries_ = 0;
    QSet<QString> knownDeliveryIds_;
    std::unique_ptr<Timer> expectedDeliveriesTimer_;
    std::optional<int> lastSimulateTargets_;
    std::vector<bindings::Subscription> subscriptions_;
};

// "wh_" + epoch milliseconds in hex + a secure random 32-bit number in hex.
QString generateWebhookEndpointId();
// A fixed prefix and 16 secure random bytes in hex: 38 characters.
QString generateWebhookSecret();

}  // namespace velmora
