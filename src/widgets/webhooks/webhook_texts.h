// What the webhook screens show, as plain functions a test can check without pixels.
#pragma once

#include "bindings/messages.h"
#include "i18n/s.h"
#include "models/settings_webhooks.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

// Fewer than 45 characters whole; otherwise the first 30, "•••" and the last 8.
QString maskWebhookUrl(const QString& url);

enum class WebhookTone { muted, success, error, warning };

struct WebhookHealth {
    WebhookTone tone = WebhookTone::muted;
    QString text;
};
// The newest delivery of the endpoint in a newest-first log, or none.
const bindings::WebhookDeliveryEntry* latestDelivery(
    const QList<bindings::WebhookDeliveryEntry>& log, const QString& endpointId);
WebhookHealth webhookHealth(const S& s, const WebhookEndpoint& endpoint,
                            const bindings::WebhookDeliveryEntry* latest);

QString webhookAttemptsText(const S& s, int attempts);
// "7" as "07"; two digits at least.
QString twoDigits(qint64 n);
// Local time of day, "09:05:07".
QString deliveryTimeText(qint64 epochMs);
// "200 · 31ms", or the status (or error) and the attempts of a failed delivery.
QString deliveryOutcome(const S& s, const bindings::WebhookDeliveryEntry& d);
// The request, and the answer or the error, as one selectable text.
QString deliveryDetailText(const S& s, const bindings::WebhookDeliveryEntry& d);
// Endpoints as the delivery panel names them: configured name, else URL; else the name the
// log recorded; else the id.
QString deliveryEndpointName(const QString& endpointId, const QList<WebhookEndpoint>& endpoints,
                             const QList<bindings::WebhookDeliveryEntry>& log);

// The editor's rules: only http(s) with a host, plain http only when allowed.
enum class WebhookUrlProblem { none, invalid, plainHttp };
WebhookUrlProblem webhookUrlProblem(const QString& url, bool allowHttp);
std::optional<QString> webhookUrlError(const S& s, const QString& url, bool allowHttp);
bool webhookCanSave(const QString& name, const QString& url, bool allowHttp);

struct WebhookEditorValues {
    QString name;
    QString url;
    QString bodyTemplate;
    QString secret;
    QString preset = QStringLiteral("custom");
    QSet<QString> events = {QStringLiteral("task.completed"), QStringLiteral("task.failed")};
    QString queueId;
    QList<std::pair<QString, QString>> headerRows;
    bool signEnabled = false;
    bool allowHttp = false;
    bool useProxy = false;

    static WebhookEditorValues of(const WebhookEndpoint& endpoint);
};
// The endpoint the editor describes; a new endpoint (no `edited`) gets a fresh id each call.
WebhookEndpoint webhookDraft(const WebhookEditorValues& values, const WebhookEndpoint* edited);
// The footer's line for a test result: the text and whether it succeeded.
QString webhookTestResultText(const S& s, const bindings::WebhookTestResult& result);

}  // namespace velmora
