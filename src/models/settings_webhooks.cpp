#include "models/settings_webhooks.h"

#include <stdexcept>

namespace velmora {

WebhookEndpoint WebhookEndpoint::fromJson(const nlohmann::ordered_json& object) {
    if (!object.is_object())
        throw std::invalid_argument("endpoint is not an object");
    WebhookEndpoint endpoint;
    endpoint.json = object;
    const auto id = object.find("id");
    if (id != object.end() && !id->is_null()) {
        if (!id->is_string())
            throw std::invalid_argument("endpoint id is not a text");
        endpoint.id = QString::fromStdString(id->get<std::string>());
    }
    return endpoint;
}

QString WebhookEndpoint::encodeList(const QList<WebhookEndpoint>& endpoints) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const WebhookEndpoint& endpoint : endpoints) {
        nlohmann::ordered_json object = endpoint.json;
        object["id"] = endpoint.id.toStdString();
        array.push_back(std::move(object));
    }
    return QString::fromStdString(array.dump());
}

QList<WebhookEndpoint> WebhookEndpoint::decodeList(const QString& text) {
    if (text.trimmed().isEmpty())
        return {};
    try {
        const auto parsed = nlohmann::ordered_json::parse(text.toStdString());
        if (!parsed.is_array())
            return {};
        QList<WebhookEndpoint> out;
        for (const auto& element : parsed)
            out.append(fromJson(element));
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace velmora
