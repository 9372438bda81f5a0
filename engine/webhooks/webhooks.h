// Webhook delivery: task events posted to the configured endpoints, signed when the endpoint
// has a secret, with a log of the deliveries for the settings page.
#pragma once

#include "bindings/messages.h"
#include "store/state_file.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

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
    explicit WebhookService(Engine& engine) : engine_(engine) {}

    // Announces the presets.
    void load();
    void onTaskEvent(const QString& event, const Task& task, const Queue& queue);
    void onQueueDrained(const Queue& queue);

    void handle(const bindings::RequestWebhookDeliveries& m);
    void handle(const bindings::ClearWebhookDeliveries& m);
    void handle(const bindings::TestWebhookEndpoint& m);
    void handle(const bindings::SimulateWebhookEvent& m);

private:
    void deliverToSubscribers(const QString& event, const QString& queueId, TemplateValues values);
    // Sends on a worker; the result is logged (and answered, for a test request id).
    void deliver(const WebhookEndpoint& endpoint, const QString& event, TemplateValues values,
                 int attempts, const QString& testRequestId = {});
    void record(const bindings::WebhookDeliveryEntry& entry);
    void postPresets();

    Engine& engine_;
    QList<bindings::WebhookDeliveryEntry> log_;  // newest first
};

}  // namespace velmora::engine
