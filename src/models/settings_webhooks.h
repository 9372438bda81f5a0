// What the settings keep of the webhook endpoints. The settings store the list whole under
// "webhook.endpoints" and touch only each endpoint's id; the endpoint's own fields and reading
// rules belong to the webhooks code, so an endpoint here is its id and its JSON object as stored.
#pragma once

#include <nlohmann/json.hpp>

#include <QList>
#include <QString>

namespace velmora {

struct WebhookEndpoint {
    QString id;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();

    // The endpoint of one JSON object; throws std::invalid_argument when it is not an object or
    // its "id" is neither a text nor missing.
    static WebhookEndpoint fromJson(const nlohmann::ordered_json& object);
    // The compact JSON array of the endpoints' objects, in list order.
    static QString encodeList(const QList<WebhookEndpoint>& endpoints);
    // Blank text, invalid JSON, a value that is not an array or an element that is not an
    // endpoint object give the empty list.
    static QList<WebhookEndpoint> decodeList(const QString& text);

    bool operator==(const WebhookEndpoint& other) const = default;
};

}  // namespace velmora
