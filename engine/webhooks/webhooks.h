// Webhook delivery: task events posted to the configured endpoints, signed when the endpoint
// has a secret, retried with growing waits while the receiver does not take them, with a log of
// the deliveries for the settings page. The waiting deliveries and the log outlive a restart.
#pragma once

#include "bindings/messages.h"
#include "store/state_file.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace velmora::engine {

class Engine;
struct Task;
struct Queue;

struct WebhookEndpoint {
    QString id;
    QString name;
    QString preset = QStringLiteral("custom");
    QString url;
    bool enabled = true;
    QStringList events;
    QString queueId;
    QList<std::pair<QString, QString>> headers;
    QString bodyTemplate;
    QString signSecret;
    bool allowHttp = false;
    bool useProxy = false;
};

WebhookEndpoint webhookEndpointFromJson(const Json& json);
std::vector<WebhookEndpoint> webhookEndpointsFromText(const QString& text);

// Placeholder (with its braces) to value.
using TemplateValues = QHash<QString, QString>;

// Fills "{name}" placeholders; form mode percent-encodes values, otherwise they are escaped as
// the inside of a JSON string. Unknown placeholders and lone braces stay as they are.
QString renderWebhookTemplate(const QString& text, const TemplateValues& values, bool formMode);

// "1.5 KB", "6.0 GB": the client's byte format.
QString formatBytes(qint64 bytes);

class WebhookService {
public:
    explicit WebhookService(Engine& engine);

    // Reads the waiting deliveries and the log kept from the last run; announces the presets.
    void load();
    void onTaskEvent(const QString& event, const Task& task, const Queue& queue);
    void onQueueDrained(const Queue& queue);
    // Sends the deliveries whose next attempt is due.
    void tick();
    void saveIfDirty();
    // Writes the log now, even when it was written a moment ago.
    void flush();

    void handle(const bindings::RequestWebhookDeliveries& m);
    void handle(const bindings::ClearWebhookDeliveries& m);
    void handle(const bindings::TestWebhookEndpoint& m);
    void handle(const bindings::SimulateWebhookEvent& m);

    // Waits between the attempts of a delivery whose receiver did not take it; after the last,
    // the delivery has failed.
    static constexpr qint64 kRetryDelaysMs[] = {5'000, 30'000, 120'000, 300'000, 600'000};
    static constexpr int kMaxAttempts = 1 + static_cast<int>(std::size(kRetryDelaysMs));
    static constexpr qsizetype kMaxWaitingPerEndpoint = 100;

private:
    // A delivery to a configured endpoint until it succeeds or fails for good. It is kept
    // across a restart by the endpoint's id: address, headers and secret are read from the
    // configuration at each attempt, so nothing secret is kept with it.
    struct Waiting {
        QString id;  // the delivery's id, also of its log entry
        QString endpointId;
        QString endpointName;
        QString event;
        QString body;
        int attempts = 0;  // started so far
        qint64 nextAtMs = 0;
        bool inFlight = false;
    };
    struct Request;

    void deliverToSubscribers(const QString& event, const QString& queueId, TemplateValues values);
    // Renders the body once; the delivery id in it stays the same through every attempt.
    static QString renderBody(const WebhookEndpoint& endpoint, TemplateValues values,
                              const QString& deliveryId);
    Request requestFor(const WebhookEndpoint& endpoint, const QString& event,
                       const QString& deliveryId, const QString& body) const;
    bindings::WebhookDeliveryEntry entryFor(const WebhookEndpoint& endpoint, const QString& event,
                                            const QString& deliveryId, const Request& request);
    // One attempt on a worker; `done` runs on the engine thread with the entry filled in.
    void send(const Request& request, bindings::WebhookDeliveryEntry entry,
              std::function<void(bindings::WebhookDeliveryEntry, bool retryable)> done);
    // A sample completed task for a test or a simulation of one endpoint, tried once.
    void sendSample(const WebhookEndpoint& endpoint, const QString& fileName,
                    std::function<void(bindings::WebhookDeliveryEntry, bool retryable)> done);
    void enqueue(Waiting waiting);
    // At most kMaxWaitingPerEndpoint deliveries of an endpoint wait for their next attempt.
    void trimWaiting(const QString& endpointId);
    void attempt(Waiting& waiting);
    void attemptEnded(const QString& id, bindings::WebhookDeliveryEntry entry, bool retryable);
    void failWaiting(const Waiting& waiting, const QString& error);
    void record(const bindings::WebhookDeliveryEntry& entry);
    void postPresets();

    Engine& engine_;
    StateFile queueFile_;
    StateFile logFile_;
    std::vector<Waiting> waiting_;               // oldest first
    QList<bindings::WebhookDeliveryEntry> log_;  // newest first
    bool queueDirty_ = false;
    bool logDirty_ = false;
    qint64 logSavedAtMs_ = 0;
};

}  // namespace velmora::engine
