// A webhook endpoint and the stored list of them ("webhook.endpoints": a compact JSON array of
// endpoint objects, every key always written in one fixed order).
#pragma once

#include <nlohmann/json.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace velmora {

using WebhookHeaders = QList<std::pair<QString, QString>>;

struct WebhookEndpoint {
    QString id;
    QString name;
    QString preset = QStringLiteral("custom");
    QString url;
    bool enabled = true;
    QStringList events;
    QString queueId;
    WebhookHeaders headers;  // in the user's order
    QString bodyTemplate;
    QString signSecret;
    bool allowHttp = false;
    bool useProxy = false;

    nlohmann::ordered_json toJson() const;
    // Throws std::invalid_argument when the value is not an object or a member has the wrong type.
    static WebhookEndpoint fromJson(const nlohmann::ordered_json& object);
    WebhookEndpoint copyWith(bool newEnabled) const;

    static QString encodeList(const QList<WebhookEndpoint>& endpoints);
    // The endpoints that read well; see `StoredWebhookList` for what happens to the rest.
    static QList<WebhookEndpoint> decodeList(const QString& text);

    bool operator==(const WebhookEndpoint& other) const = default;
};

// The six events the client offers, in their fixed order.
const QStringList& webhookEventNames();

// What the stored text held. One bad element never costs the good ones: it is held as it was
// and written back after the endpoints. A text that is no JSON array at all is not stored over.
struct StoredWebhookList {
    QList<WebhookEndpoint> endpoints;
    QList<nlohmann::ordered_json> held;
    bool unreadable = false;

    static StoredWebhookList decode(const QString& text);
    // The compact array of `endpoints` followed by `held`.
    QString encode() const;
};

}  // namespace velmora
