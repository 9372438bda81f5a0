#include "models/settings_webhooks.h"

#include <stdexcept>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json& object, const char* key, const QString& fallback = {}) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw std::invalid_argument(std::string(key) + " is not a text");
    return QString::fromStdString(it->get<std::string>());
}

bool flagOf(const Json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        throw std::invalid_argument(std::string(key) + " is not a boolean");
    return it->get<bool>();
}

// A string as it is, anything else as its JSON text ("5", "null").
QString itemText(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

}  // namespace

const QStringList& webhookEventNames() {
    static const QStringList names = {
        QStringLiteral("task.created"),   QStringLiteral("task.started"),
        QStringLiteral("task.completed"), QStringLiteral("task.failed"),
        QStringLiteral("task.paused"),    QStringLiteral("queue.drained"),
    };
    return names;
}

Json WebhookEndpoint::toJson() const {
    Json events = Json::array();
    for (const QString& e : this->events)
        events.push_back(e.toStdString());
    Json headers = Json::object();
    for (const auto& [name, value] : this->headers)
        headers[name.toStdString()] = value.toStdString();
    return Json{{"id", id.toStdString()},
                {"name", name.toStdString()},
                {"preset", preset.toStdString()},
                {"url", url.toStdString()},
                {"enabled", enabled},
                {"events", std::move(events)},
                {"queueId", queueId.toStdString()},
                {"headers", std::move(headers)},
                {"bodyTemplate", bodyTemplate.toStdString()},
                {"signSecret", signSecret.toStdString()},
                {"allowHttp", allowHttp},
                {"useProxy", useProxy}};
}

WebhookEndpoint WebhookEndpoint::fromJson(const Json& object) {
    if (!object.is_object())
        throw std::invalid_argument("endpoint is not an object");
    WebhookEndpoint e;
    e.id = textOf(object, "id");
    e.name = textOf(object, "name");
    e.preset = textOf(object, "preset", e.preset);
    e.url = textOf(object, "url");
    e.enabled = flagOf(object, "enabled", true);
    if (const auto it = object.find("events"); it != object.end() && !it->is_null()) {
        if (!it->is_array())
            throw std::invalid_argument("events is not a list");
        for (const Json& item : *it)
            e.events.append(itemText(item));
    }
    e.queueId = textOf(object, "queueId");
    if (const auto it = object.find("headers"); it != object.end() && !it->is_null()) {
        if (!it->is_object())
            throw std::invalid_argument("headers is not an object");
        for (const auto& [name, value] : it->items()) {
            e.headers.append(
                {QString::fromStdString(name), value.is_null() ? QString() : itemText(value)});
        }
    }
    e.bodyTemplate = textOf(object, "bodyTemplate");
    e.signSecret = textOf(object, "signSecret");
    e.allowHttp = flagOf(object, "allowHttp", false);
    e.useProxy = flagOf(object, "useProxy", false);
    return e;
}

WebhookEndpoint WebhookEndpoint::copyWith(bool newEnabled) const {
    WebhookEndpoint copy = *this;
    copy.enabled = newEnabled;
    return copy;
}

QString WebhookEndpoint::encodeList(const QList<WebhookEndpoint>& endpoints) {
    return StoredWebhookList{endpoints, {}, false}.encode();
}

QList<WebhookEndpoint> WebhookEndpoint::decodeList(const QString& text) {
    return StoredWebhookList::decode(text).endpoints;
}

StoredWebhookList StoredWebhookList::decode(const QString& text) {
    StoredWebhookList out;
    if (text.trimmed().isEmpty())
        return out;
    const Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (!parsed.is_array()) {
        out.unreadable = true;
        return out;
    }
    for (const Json& element : parsed) {
        try {
            out.endpoints.append(WebhookEndpoint::fromJson(element));
        } catch (const std::exception&) {
            out.held.append(element);
        }
    }
    return out;
}

QString StoredWebhookList::encode() const {
    Json array = Json::array();
    for (const WebhookEndpoint& endpoint : endpoints)
        array.push_back(endpoint.toJson());
    for (const Json& element : held)
        array.push_back(element);
    return QString::fromStdString(array.dump());
}

}  // namespace velmora
