#include "webhooks/webhooks.h"

#include "engine.h"
#include "http/curl_util.h"
#include "store/config.h"
#include "tasks/model.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <thread>

namespace velmora::engine {

namespace {

constexpr qsizetype kMaxLog = 1000;
constexpr size_t kMaxResponseBody = 4096;

struct Preset {
    const char* id;
    const char* name;
    const char* url;
    const char* bodyTemplate;
    const char* contentType;
};

const Preset kPresets[] = {
    {"custom", "Custom", "https://example.com/webhook", "", "application/json"},
    {"ntfy", "ntfy", "https://ntfy.sh/my-topic", "{event.title}: {event.summary}", "text/plain"},
    {"gotify", "Gotify", "https://gotify.example.com/message?token=YOUR_TOKEN",
     R"({"title":"{event.title}","message":"{event.summary}","priority":5})", "application/json"},
    {"bark", "Bark", "https://api.day.app/YOUR_KEY",
     R"({"title":"{event.title}","body":"{event.summary}","group":"Velmora"})", "application/json"},
    {"serverchan", "ServerChan", "https://sctapi.ftqq.com/YOUR_KEY.send",
     "title={event.title}&desp={event.summary}", "application/x-www-form-urlencoded"},
    {"telegram", "Telegram", "https://api.telegram.org/botYOUR_TOKEN/sendMessage",
     R"({"chat_id":"YOUR_CHAT_ID","text":"{event.title}\n{event.summary}"})", "application/json"},
    {"discord", "Discord", "https://discord.com/api/webhooks/ID/TOKEN",
     R"({"content":"**{event.title}**\n{event.summary}"})", "application/json"},
    {"slack", "Slack", "https://hooks.slack.com/services/T000/B000/XXXX",
     R"({"text":"*{event.title}*\n{event.summary}"})", "application/json"},
};

const char* const kVariables[] = {
    "{event}",
    "{event.title}",
    "{event.summary}",
    "{timestamp}",
    "{instance.app}",
    "{instance.version}",
    "{instance.host}",
    "{task.id}",
    "{task.fileName}",
    "{task.url}",
    "{task.saveDir}",
    "{task.totalBytes}",
    "{task.totalBytesHuman}",
    "{task.status}",
    "{task.errorMessage}",
    "{queue.id}",
    "{queue.name}",
    "{ntfy.topic}",
};

const Preset* presetById(const QString& id) {
    for (const Preset& p : kPresets) {
        if (id == QLatin1StringView(p.id))
            return &p;
    }
    return nullptr;
}

QString eventTitle(const QString& event) {
    static const QHash<QString, QString> titles = {
        {QStringLiteral("task.created"), QStringLiteral("Download added")},
        {QStringLiteral("task.started"), QStringLiteral("Download started")},
        {QStringLiteral("task.completed"), QStringLiteral("Download completed")},
        {QStringLiteral("task.failed"), QStringLiteral("Download failed")},
        {QStringLiteral("task.paused"), QStringLiteral("Download paused")},
        {QStringLiteral("queue.drained"), QStringLiteral("Queue finished")},
    };
    return titles.value(event, event);
}

TemplateValues baseValues(const QString& event) {
    return {
        {QStringLiteral("{event}"), event},
        {QStringLiteral("{event.title}"), eventTitle(event)},
        {QStringLiteral("{timestamp}"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("{instance.app}"), QStringLiteral("velmora")},
        {QStringLiteral("{instance.version}"), QStringLiteral(VELMORA_ENGINE_VERSION)},
        {QStringLiteral("{instance.host}"), QSysInfo::machineHostName()},
    };
}

TemplateValues taskValues(const QString& event, const QString& id, const QString& fileName,
                          const QString& url, const QString& saveDir, qint64 total, qint64 status,
                          const QString& error, const QString& queueId, const QString& queueName) {
    TemplateValues v = baseValues(event);
    QString summary = fileName;
    if (!error.isEmpty()) {
        summary += QStringLiteral(" · ") + error;
    } else if (total > 0) {
        summary += QStringLiteral(" · ") + formatBytes(total);
    }
    v.insert(QStringLiteral("{event.summary}"), summary);
    v.insert(QStringLiteral("{task.id}"), id);
    v.insert(QStringLiteral("{task.fileName}"), fileName);
    v.insert(QStringLiteral("{task.url}"), url);
    v.insert(QStringLiteral("{task.saveDir}"), saveDir);
    v.insert(QStringLiteral("{task.totalBytes}"), QString::number(std::max<qint64>(0, total)));
    v.insert(QStringLiteral("{task.totalBytesHuman}"), formatBytes(total));
    v.insert(QStringLiteral("{task.status}"), QString::number(status));
    v.insert(QStringLiteral("{task.errorMessage}"), error);
    v.insert(QStringLiteral("{queue.id}"), queueId);
    v.insert(QStringLiteral("{queue.name}"), queueName);
    return v;
}

// The body when neither the endpoint nor its preset has a template.
std::string defaultBody(const TemplateValues& v, const QString& deliveryId) {
    auto s = [&](const char* key) { return v.value(QString::fromLatin1(key)).toStdString(); };
    Json body = Json::object();
    body["schemaVersion"] = 1;
    body["event"] = s("{event}");
    body["deliveryId"] = deliveryId.toStdString();
    body["timestamp"] = s("{timestamp}");
    body["instance"] = {{"app", s("{instance.app}")},
                        {"version", s("{instance.version}")},
                        {"host", s("{instance.host}")}};
    body["queue"] = {{"id", s("{queue.id}")}, {"name", s("{queue.name}")}};
    body["task"] = {{"id", s("{task.id}")},
                    {"fileName", s("{task.fileName}")},
                    {"url", s("{task.url}")},
                    {"saveDir", s("{task.saveDir}")},
                    {"totalBytes", v.value(QStringLiteral("{task.totalBytes}")).toLongLong()},
                    {"status", v.value(QStringLiteral("{task.status}")).toLongLong()},
                    {"errorMessage", s("{task.errorMessage}")}};
    return body.dump();
}

QString jsonStringContent(const QString& value) {
    const std::string quoted = Json(value.toStdString()).dump();
    return QString::fromStdString(quoted.substr(1, quoted.size() - 2));
}

// Header values that usually hold credentials are not shown in the delivery log.
bool isSensitiveHeader(const QString& name) {
    const QString n = name.toLower();
    return n.contains(QLatin1StringView("auth")) || n.contains(QLatin1StringView("token")) ||
           n.contains(QLatin1StringView("key")) || n.contains(QLatin1StringView("secret")) ||
           n.contains(QLatin1StringView("cookie"));
}

bool validHeader(const QString& name, const QString& value) {
    if (name.trimmed().isEmpty())
        return false;
    for (const QChar c : name.trimmed()) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == u':')
            return false;
    }
    return !value.contains(u'\r') && !value.contains(u'\n');
}

}  // namespace

QString formatBytes(qint64 bytes) {
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    const int e = std::clamp(
        static_cast<int>(std::floor(std::log(static_cast<double>(bytes)) / std::log(1024.0))), 0,
        4);
    const double v = static_cast<double>(bytes) / std::pow(1024.0, e);
    const QString number = v >= 100 ? QString::number(std::round(v), 'f', 0)
                                    : QString::number(std::round(v * 10) / 10, 'f', 1);
    return number + u' ' + QLatin1StringView(units[e]);
}

WebhookEndpoint webhookEndpointFromJson(const Json& j) {
    WebhookEndpoint e;
    auto flag = [&](const char* key, bool fallback) {
        const auto it = j.find(key);
        return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    e.id = jsonString(j, "id");
    e.name = jsonString(j, "name");
    e.preset = jsonString(j, "preset", QStringLiteral("custom"));
    e.url = jsonString(j, "url").trimmed();
    e.enabled = flag("enabled", true);
    if (auto it = j.find("events"); it != j.end() && it->is_array()) {
        for (const Json& ev : *it) {
            e.events.append(ev.is_string() ? QString::fromStdString(ev.get<std::string>())
                                           : QString::fromStdString(ev.dump()));
        }
    }
    e.queueId = jsonString(j, "queueId");
    if (auto it = j.find("headers"); it != j.end() && it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            e.headers.append(
                {QString::fromStdString(name),
                 value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString()});
        }
    }
    e.bodyTemplate = jsonString(j, "bodyTemplate");
    e.signSecret = jsonString(j, "signSecret");
    e.allowHttp = flag("allowHttp", false);
    e.useProxy = flag("useProxy", false);
    return e;
}

std::vector<WebhookEndpoint> webhookEndpointsFromText(const QString& text) {
    std::vector<WebhookEndpoint> out;
    const Json list = Json::parse(text.toStdString(), nullptr, false);
    if (!list.is_array())
        return out;
    for (const Json& j : list) {
        if (j.is_object())
            out.push_back(webhookEndpointFromJson(j));
    }
    return out;
}

QString renderWebhookTemplate(const QString& text, const TemplateValues& values, bool formMode) {
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'{', i);
        if (open < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, open - i);
        qsizetype next = open + 1;
        while (next < text.size() && text[next] != u'}' && text[next] != u'{')
            ++next;
        if (next >= text.size() || text[next] == u'{') {
            out += u'{';
            i = open + 1;
            continue;
        }
        const QString placeholder = text.mid(open, next - open + 1);
        if (auto it = values.constFind(placeholder); it != values.constEnd()) {
            out += formMode ? QString::fromLatin1(QUrl::toPercentEncoding(*it))
                                  .replace(QStringLiteral("%20"), QStringLiteral("+"))
                            : jsonStringContent(*it);
        } else {
            out += placeholder;
        }
        i = next + 1;
    }
    return out;
}

// ---- service --------------------------------------------------------------------------------

void WebhookService::load() {
    postPresets();
}

void WebhookService::postPresets() {
    bindings::WebhookPresets presets;
    for (const Preset& p : kPresets) {
        presets.presets.append({QString::fromLatin1(p.id), QString::fromLatin1(p.name),
                                QString::fromLatin1(p.url), QString::fromUtf8(p.bodyTemplate),
                                QString::fromLatin1(p.contentType)});
    }
    for (const char* v : kVariables)
        presets.events.append(QString::fromLatin1(v));
    engine_.poster().post(presets);
}

void WebhookService::onTaskEvent(const QString& event, const Task& task, const Queue& queue) {
    deliverToSubscribers(
        event, queue.id,
        taskValues(event, task.id, task.fileName, task.url, task.saveDir, task.total,
                   bindings::wireCode(task.status), task.error, queue.id, queue.name));
}

void WebhookService::onQueueDrained(const Queue& queue) {
    const QString event = QStringLiteral("queue.drained");
    deliverToSubscribers(event, queue.id,
                         taskValues(event, {}, {}, {}, {}, 0, 0, {}, queue.id, queue.name));
}

void WebhookService::deliverToSubscribers(const QString& event, const QString& queueId,
                                          TemplateValues values) {
    const auto endpoints =
        webhookEndpointsFromText(engine_.config().text(QStringLiteral("webhook.endpoints")));
    for (const WebhookEndpoint& e : endpoints) {
        if (!e.enabled || e.url.isEmpty() || !e.events.contains(event))
            continue;
        if (!e.queueId.isEmpty() && e.queueId != queueId)
            continue;
        deliver(e, event, values, 3);
    }
}

void WebhookService::deliver(const WebhookEndpoint& endpoint, const QString& event,
                             TemplateValues values, int attempts, const QString& testRequestId) {
    const Preset* preset = presetById(endpoint.preset);
    const QString contentType =
        preset ? QString::fromLatin1(preset->contentType) : QStringLiteral("application/json");
    const bool formMode = contentType.startsWith(QLatin1StringView("application/x-www-form"));
    values.insert(QStringLiteral("{ntfy.topic}"),
                  QUrl(endpoint.url).path().section(u'/', -1, -1, QString::SectionSkipEmpty));
    const QString deliveryId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString tmpl = endpoint.bodyTemplate;
    if (tmpl.trimmed().isEmpty())
        tmpl = preset ? QString::fromUtf8(preset->bodyTemplate) : QString();
    const std::string body = tmpl.trimmed().isEmpty()
                                 ? defaultBody(values, deliveryId)
                                 : renderWebhookTemplate(tmpl, values, formMode).toStdString();

    FetchRequest request;
    request.method = "POST";
    request.url = endpoint.url.toStdString();
    request.body = body;
    request.timeoutSecs = 20;
    request.maxBytes = 64 * 1024;
    // Body, signature and headers go to this address only; a 3xx is the delivery's answer.
    request.followRedirects = false;
    request.connection.userAgent = "Velmora/" VELMORA_ENGINE_VERSION;
    if (endpoint.useProxy)
        request.connection.proxy = resolveProxy({}, engine_.config());
    QStringList shownHeaders;
    auto addHeader = [&](const QString& name, const QString& value, bool show = true) {
        request.connection.headers.push_back((name + QStringLiteral(": ") + value).toStdString());
        shownHeaders.append(name + QStringLiteral(": ") +
                            (show ? value : QStringLiteral("••••••")));
    };
    addHeader(QStringLiteral("Content-Type"), contentType);
    addHeader(QStringLiteral("X-Velmora-Event"), event);
    addHeader(QStringLiteral("X-Velmora-Delivery"), deliveryId);
    if (!endpoint.signSecret.isEmpty()) {
        const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
        const QByteArray mac = QMessageAuthenticationCode::hash(
            stamp.toUtf8() + '.' + QByteArray::fromStdString(body), endpoint.signSecret.toUtf8(),
            QCryptographicHash::Sha256);
        addHeader(QStringLiteral("X-Velmora-Signature"),
                  QStringLiteral("t=%1,v1=%2").arg(stamp, QString::fromLatin1(mac.toHex())));
    }
    for (const auto& [name, value] : endpoint.headers) {
        if (validHeader(name, value))
            addHeader(name.trimmed(), value, !isSensitiveHeader(name));
    }

    bindings::WebhookDeliveryEntry entry;
    entry.id = deliveryId;
    entry.timestamp = QDateTime::currentMSecsSinceEpoch();
    entry.event = event;
    entry.endpointId = endpoint.id;
    entry.endpointName = endpoint.name;
    entry.url = endpoint.url;
    entry.requestHeaders = shownHeaders.join(u'\n');
    entry.requestBody = QString::fromStdString(body);

    const QString scheme = QUrl(endpoint.url).scheme().toLower();
    QString refusal;
    if (scheme != QLatin1StringView("https") &&
        !(scheme == QLatin1StringView("http") && endpoint.allowHttp)) {
        refusal = scheme == QLatin1StringView("http")
                      ? QStringLiteral("Plain http is not allowed for this endpoint")
                      : QStringLiteral("The endpoint address is not an http(s) address");
    }
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, request, entry, attempts, refusal,
                           testRequestId](const std::atomic<bool>& stop) mutable {
        if (!refusal.isEmpty()) {
            entry.error = refusal;
        } else {
            for (int attempt = 1; attempt <= attempts && !stop; ++attempt) {
                const FetchResult result = fetch(request, &stop);
                entry.attempts = attempt;
                entry.durationMs = result.elapsedMs;
                entry.statusCode = result.transportOk ? result.status : 0;
                entry.responseBody =
                    QString::fromStdString(result.body.substr(0, kMaxResponseBody));
                entry.error =
                    QString::fromStdString(result.transportOk ? std::string() : result.error);
                entry.success = result.ok();
                const bool retry =
                    !result.transportOk || result.status == 429 || result.status >= 500;
                if (entry.success || !retry || attempt == attempts)
                    break;
                for (int waited = 0; waited < attempt * 10 && !stop; ++waited) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        }
        engine->runOnEngineThread([this, engine, entry, testRequestId] {
            record(entry);
            if (!testRequestId.isEmpty()) {
                engine->poster().post(bindings::WebhookTestResult{
                    testRequestId, entry.success, entry.statusCode, entry.durationMs,
                    entry.success ? QString()
                                  : (entry.error.isEmpty()
                                         ? QString::fromStdString(httpErrorText(entry.statusCode))
                                         : entry.error)});
            }
        });
    });
}

void WebhookService::record(const bindings::WebhookDeliveryEntry& entry) {
    log_.prepend(entry);
    if (log_.size() > kMaxLog)
        log_.resize(kMaxLog);
    engine_.poster().post(bindings::WebhookDeliveriesDelta{{entry}});
}

void WebhookService::handle(const bindings::RequestWebhookDeliveries&) {
    engine_.poster().post(bindings::WebhookDeliveries{log_});
    postPresets();
}

void WebhookService::handle(const bindings::ClearWebhookDeliveries&) {
    log_.clear();
    engine_.poster().post(bindings::WebhookDeliveries{});
}

namespace {

// A completed sample task, for tests and simulations of an endpoint.
TemplateValues sampleValues(const QString& event, const QString& fileName) {
    return taskValues(event, QStringLiteral("00000000-0000-4000-8000-000000000000"), fileName,
                      QStringLiteral("https://example.com/") + fileName,
                      QStringLiteral("/downloads"), 6442450944, 3, QString(),
                      QStringLiteral("main"), QStringLiteral("Main"));
}

}  // namespace

void WebhookService::handle(const bindings::TestWebhookEndpoint& m) {
    const Json json = Json::parse(m.endpointJson.toStdString(), nullptr, false);
    if (!json.is_object()) {
        engine_.poster().post(bindings::WebhookTestResult{
            m.requestId, false, 0, 0, QStringLiteral("The endpoint could not be read")});
        return;
    }
    const QString event = QStringLiteral("task.completed");
    deliver(webhookEndpointFromJson(json), event,
            sampleValues(event, QStringLiteral("velmora-test.bin")), 1, m.requestId);
}

void WebhookService::handle(const bindings::SimulateWebhookEvent&) {
    const auto endpoints =
        webhookEndpointsFromText(engine_.config().text(QStringLiteral("webhook.endpoints")));
    std::vector<WebhookEndpoint> targets;
    for (const WebhookEndpoint& e : endpoints) {
        if (e.enabled && !e.url.isEmpty())
            targets.push_back(e);
    }
    engine_.poster().post(bindings::WebhookSimulateAck{static_cast<qint64>(targets.size())});
    const QString event = QStringLiteral("task.completed");
    for (const WebhookEndpoint& e : targets) {
        deliver(e, event, sampleValues(event, QStringLiteral("velmora-sample.bin")), 1);
    }
}

}  // namespace velmora::engine
