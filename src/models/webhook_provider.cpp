/*
 * Holds the client's view of webhook activity: recent deliveries, presets, endpoint tests and
 * simulated events. Requests go to the engine through send, and the answers come back on signal
 * streams whose handlers update the state and then emit changed. Tests are matched to their
 * results by request id. A simulation first waits for its acknowledgement and then for the
 * announced number of new deliveries, each wait being bounded by a timer. After dispose no more
 * change signals are emitted.
 */
#include "models/webhook_provider.h"

#include "base/log.h"
#include "bindings/bridge.h"

#include <QRandomGenerator>

#include <algorithm>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Webhook");
const QString kSecretPrefix = QStringLiteral("whsec_");

// An exception from the bridge ends here as a log entry, so callers get no sign of a failed send.
template <class T>
void send(const T& message) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to send ") + QLatin1StringView(T::kTypeName),
                 QString::fromUtf8(e.what()));
    }
}

// The id joins the clock in milliseconds times 1000 with a random 32-bit number, so two requests
// within the same millisecond still differ in the second part.
QString newRequestId() {
    // Request ids only have to be unique, not secret.
    static QRandomGenerator rng(QRandomGenerator::securelySeeded());
    return QString::number(Clock::instance().nowMs() * 1000) + u'-' +
           QString::number(rng.generate());
}

}  // namespace

WebhookProvider::WebhookProvider(QObject* parent) : QObject(parent) {
    using namespace bindings;
    // The listeners capture this, which is why dispose, also run by the destructor, has to drop
    // the subscriptions.
    subscriptions_.push_back(signalStream<WebhookDeliveries>().listen(
        [this](const auto& pack) { onDeliveries(pack.message); }));
    subscriptions_.push_back(signalStream<WebhookDeliveriesDelta>().listen(
        [this](const auto& pack) { onDeliveriesDelta(pack.message); }));
    subscriptions_.push_back(signalStream<WebhookPresets>().listen(
        [this](const auto& pack) { onPresets(pack.message); }));
    subscriptions_.push_back(signalStream<WebhookTestResult>().listen(
        [this](const auto& pack) { onTestResult(pack.message); }));
    subscriptions_.push_back(signalStream<WebhookSimulateAck>().listen(
        [this](const auto& pack) { onSimulateAck(pack.message); }));
}

WebhookProvider::~WebhookProvider() {
    dispose();
}

// May be called early and again by the destructor; the flag makes later calls return at once. It
// is set first so that safeNotify is already silent during the teardown.
void WebhookProvider::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    simulateAckTimer_.reset();
    expectedDeliveriesTimer_.reset();
    subscriptions_.clear();
}

void WebhookProvider::safeNotify() {
    if (!disposed_)
        emit changed();
}

// The map runs from request id to endpoint id, so finding an endpoint means searching the values.
// An empty id never counts as being tested, so testEndpoint does not hold back an endpoint without
// an id.
bool WebhookProvider::isTesting(const QString& endpointId) const {
    if (endpointId.isEmpty())
        return false;
    for (auto it = testsInFlight_.cbegin(); it != testsInFlight_.cend(); ++it) {
        if (it.value() == endpointId)
            return true;
    }
    return false;
}

void WebhookProvider::testEndpoint(const WebhookEndpoint& endpoint) {
    if (isTesting(endpoint.id))
        return;
    const QString requestId = newRequestId();
    // All state is recorded before the message is sent, so that the result finds its request id.
    // Only the latest request is remembered here, while the map keeps the earlier ones that are
    // still running.
    testingRequestId_ = requestId;
    testsInFlight_.insert(requestId, endpoint.id);
    testing_ = true;
    lastTestResult_.reset();
    safeNotify();
    send(
        bindings::TestWebhookEndpoint{requestId, QString::fromStdString(endpoint.toJson().dump())});
}

// Forgets the shown test but leaves its entry in testsInFlight_, so isTesting and pendingCount
// still include it until its result arrives. No change signal is emitted.
void WebhookProvider::resetTestState() {
    testingRequestId_.clear();
    testing_ = false;
    lastTestResult_.reset();
}

void WebhookProvider::onTestResult(const bindings::WebhookTestResult& m) {
    // If endpoint A is tested and then B, the result for A only removes its entry, while the one
    // for B also becomes lastTestResult_. A result with an unknown id changes nothing.
    const bool wasInFlight = testsInFlight_.remove(m.requestId) > 0;
    if (!m.requestId.isEmpty() && m.requestId == testingRequestId_) {
        testingRequestId_.clear();
        testing_ = false;
        lastTestResult_ = m;
        logInfo(kTag, QStringLiteral("test result: success=%1 status=%2 latency=%3ms")
                          .arg(m.success ? QStringLiteral("true") : QStringLiteral("false"))
                          .arg(m.statusCode)
                          .arg(m.latencyMs));
        safeNotify();
    } else if (wasInFlight) {
        safeNotify();
    }
}

void WebhookProvider::simulate() {
    // A new run is refused while the last one awaits its acknowledgement or still expects
    // deliveries, since both share the same counters.
    if (simulating_ || expectedDeliveries_ >= 1)
        return;
    simulating_ = true;
    lastSimulateTargets_.reset();
    clearExpectedDeliveries();
    // Without an acknowledgement in time the simulating state is dropped, so that simulate can be
    // called again.
    simulateAckTimer_ = startSingleShot(kSimulateAckMs, [this] {
        if (!simulating_)
            return;
        simulating_ = false;
        safeNotify();
    });
    safeNotify();
    send(bindings::SimulateWebhookEvent{});
}

void WebhookProvider::onSimulateAck(const bindings::WebhookSimulateAck& m) {
    simulateAckTimer_.reset();
    const int n = m.expectedDeliveries;
    lastSimulateTargets_ = n;
    simulating_ = false;
    if (n > 0) {
        // The ids present now are the baseline: a delivery whose id is not among them later counts
        // as arrived. With n at 0 there is nothing to wait for and no timer is started.
        knownDeliveryIds_.clear();
        for (const auto& d : deliveries_)
            knownDeliveryIds_.insert(d.id);
        expectedDeliveries_ = n;
        // Gives up on deliveries that do not come in time; otherwise the pending count would stay
        // up and simulate would stay blocked.
        expectedDeliveriesTimer_ = startSingleShot(kExpectedDeliveriesMs, [this] {
            if (expectedDeliveries_ <= 0)
                return;
            clearExpectedDeliveries();
            safeNotify();
        });
    }
    logInfo(kTag, QStringLiteral("simulate dispatched to %1 endpoint(s)").arg(n));
    safeNotify();
}

// Only asks the engine to clear; deliveries_ is not touched here and changes when onDeliveries
// receives a new list.
void WebhookProvider::clearDeliveries() {
    send(bindings::ClearWebhookDeliveries{});
}

void WebhookProvider::clearExpectedDeliveries() {
    expectedDeliveriesTimer_.reset();
    expectedDeliveries_ = 0;
    knownDeliveryIds_.clear();
}

int WebhookProvider::remainingExpectedDeliveries() const {
    if (expectedDeliveries_ == 0)
        return 0;
    // With 3 expected, a and b known and the list now c, a, b, one has arrived and 2 remain. The
    // floor of 0 covers unrelated deliveries that push the count past the expected number.
    const auto arrived =
        std::count_if(deliveries_.cbegin(), deliveries_.cend(),
                      [&](const auto& d) { return !knownDeliveryIds_.contains(d.id); });
    return std::max(0, expectedDeliveries_ - static_cast<int>(arrived));
}

int WebhookProvider::pendingCount() const {
    return static_cast<int>(testsInFlight_.size()) + (simulating_ ? 1 : 0) +
           remainingExpectedDeliveries();
}

// Runs after each change of deliveries_. A completed wait is cleared before the signal, so
// listeners see the finished state and the timeout no longer fires.
void WebhookProvider::settleAfterDeliveryChange() {
    if (expectedDeliveries_ > 0 && remainingExpectedDeliveries() == 0)
        clearExpectedDeliveries();
    safeNotify();
}

void WebhookProvider::onDeliveries(const bindings::WebhookDeliveries& m) {
    deliveries_ = m.deliveries;
    settleAfterDeliveryChange();
}

void WebhookProvider::onDeliveriesDelta(const bindings::WebhookDeliveriesDelta& m) {
    if (m.deliveries.isEmpty())
        return;
    QSet<QString> ids;
    for (const auto& d : m.deliveries)
        ids.insert(d.id);
    // The entries of the delta go first and replace older ones with the same id. A delta of b, c
    // onto a, b gives b, c, a; whatever exceeds kMaxDeliveries is cut from the end, which drops
    // the oldest part of the list.
    QList<bindings::WebhookDeliveryEntry> merged = m.deliveries;
    merged.reserve(std::min<qsizetype>(kMaxDeliveries, merged.size() + deliveries_.size()));
    for (const auto& d : deliveries_) {
        if (merged.size() >= kMaxDeliveries)
            break;
        if (!ids.contains(d.id))
            merged.append(d);
    }
    if (merged.size() > kMaxDeliveries)
        merged.resize(kMaxDeliveries);
    deliveries_ = std::move(merged);
    settleAfterDeliveryChange();
}

void WebhookProvider::onPresets(const bindings::WebhookPresets& m) {
    presets_ = m.presets;
    templateVariables_ = m.events;
    safeNotify();
}

// Falls back to the first preset with the id "custom", or null if there is none. The pointer
// refers into presets_, so it must not be kept beyond the next onPresets, which replaces the list.
const bindings::WebhookPresetEntry* WebhookProvider::presetById(const QString& id) const {
    const bindings::WebhookPresetEntry* custom = nullptr;
    for (const auto& p : presets_) {
        if (p.id == id)
            return &p;
        if (!custom && p.id == u"custom")
            custom = &p;
    }
    return custom;
}

// Joins the time in milliseconds and a random 32-bit number, both in hexadecimal; the random part
// is not padded, so the length varies.
QString generateWebhookEndpointId() {
    return QStringLiteral("wh_") + QString::number(Clock::instance().nowMs(), 16) +
           QString::number(QRandomGenerator::system()->generate(), 16);
}

QString generateWebhookSecret() {
    QString out = kSecretPrefix;
    // Draws 16 random bytes from the system generator and writes each as two hexadecimal digits,
    // 10 as "0a". The padding keeps the length fixed at 6 + 32 = 38 characters.
    for (int i = 0; i < 16; ++i) {
        out += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16,
                                        QLatin1Char('0'));
    }
    return out;
}

}  // namespace velmora
