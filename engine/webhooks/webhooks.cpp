/*
 * Turns task and queue events into POST requests to the configured endpoints and logs each
 * outcome. deliverToSubscribers renders a body per matching endpoint and enqueues it; attempt
 * hands it to a worker through send, and the answer returns to the engine thread in attemptEnded,
 * which logs it and either removes the delivery or leaves it for a later tick. Tests and
 * simulations take the shorter way through sendSample, without queue or retry. These steps share
 * waiting_ and log_, which the worker does not touch; load reads both from files, and their dirty
 * flags mark what must be written back.
 */
#include "webhooks/webhooks.h"

#include "engine.h"
#include "http/curl_util.h"
#include "store/config.h"
#include "store/record_json.h"
#include "store/state_saves.h"
#include "store/state_secrets.h"
#include "tasks/model.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>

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

// In the raw strings "\n" is two characters, a backslash and an n: the JSON escape that the
// receiver decodes, not a line break in the body.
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

// Each text must match, braces included, a key set by baseValues, taskValues or renderBody; the
// renderer leaves an unknown placeholder as it stands.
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
    // The summary adds one fact at most to the file name, and an error wins over the size: "a.bin
    // · 6.0 GB" without an error, "a.bin · disk full" with one.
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
    // totalBytes and status go back from text to numbers so that the receiver gets JSON numbers,
    // not strings.
    body["task"] = {{"id", s("{task.id}")},
                    {"fileName", s("{task.fileName}")},
                    {"url", s("{task.url}")},
                    {"saveDir", s("{task.saveDir}")},
                    {"totalBytes", v.value(QStringLiteral("{task.totalBytes}")).toLongLong()},
                    {"status", v.value(QStringLiteral("{task.status}")).toLongLong()},
                    {"errorMessage", s("{task.errorMessage}")}};
    return body.dump();
}

// Lets the library do the escaping and cuts off the outer quotes, because the template brings its
// own: a"b is dumped as "a\"b" and returned as a\"b.
QString jsonStringContent(const QString& value) {
    const std::string quoted = Json(value.toStdString()).dump();
    return QString::fromStdString(quoted.substr(1, quoted.size() - 2));
}

// A line break in the value would start a further header line, and a colon in the name would shift
// where the value begins. The name is judged after trimming, as requestFor sends it; an empty
// value is allowed.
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
    // The power of 1024 comes from the logarithm: 1536 gives about 1.06, so e is 1 and the result
    // "1.5 KB". The clamp keeps sizes past the last unit in TB.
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
    // Absent flags leave an endpoint switched on, but with plain http and the proxy off.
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
    // Unparsable text gives a discarded value, which is no array, so the result is an empty list
    // rather than an exception. Entries that are not objects are passed over.
    const Json list = Json::parse(text.toStdString(), nullptr, false);
    if (!list.is_array())
        return out;
    for (const Json& j : list) {
        if (j.is_object())
            out.push_back(webhookEndpointFromJson(j));
    }
    return out;
}

// One pass from left to right. Inserted values are not scanned again, so a file name containing
// "{task.url}" appears literally. In form mode values are percent-encoded, otherwise escaped for
// use inside a JSON string.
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
        // A second "{" before any "}" means the first one was plain text. In
        // {"title":"{event.title}"} the opening brace is copied alone, and the search restarts
        // behind it and finds {event.title}.
        if (next >= text.size() || text[next] == u'{') {
            out += u'{';
            i = open + 1;
            continue;
        }
        const QString placeholder = text.mid(open, next - open + 1);
        if (auto it = values.constFind(placeholder); it != values.constEnd()) {
            // Form encoding writes a space as "+". A real plus sign is already %2B by then, so the
            // two stay apart: "a b+c" becomes a+b%2Bc.
            out += formMode ? QString::fromLatin1(QUrl::toPercentEncoding(*it))
                                  .replace(QStringLiteral("%20"), QStringLiteral("+"))
                            : jsonStringContent(*it);
        } else {
            // Unknown placeholders go out unchanged, which also lets JSON without nested braces,
            // such as {"a":1}, pass through whole.
            out += placeholder;
        }
        i = next + 1;
    }
    return out;
}

// ---- service --------------------------------------------------------------------------------

namespace {

constexpr auto kQueueFile = "engine_webhook_queue.json";
constexpr auto kLogFile = "engine_webhook_log.json";
// The log can be large; a burst of deliveries writes it once.
constexpr auto kLogSaveGap = std::chrono::seconds(5);

const QString kMasked = QStringLiteral("••••••");

// The log is kept in a file: it shows the signature shortened, as the request preview does.
QString shownSignature(const QString& value) {
    // 3 is the length of "v1=" and 6 the number of hex digits kept: "t=5,v1=0123456789" is shown
    // as "t=5,v1=012345…". Without "v1=" nothing of the value is shown.
    const qsizetype at = value.indexOf(QLatin1StringView("v1="));
    return at < 0 ? kMasked : value.left(at + 3 + 6) + QChar(0x2026);
}

QString waitText(qint64 ms) {
    return ms < 60'000 ? QStringLiteral("%1 s").arg(ms / 1000)
                       : QStringLiteral("%1 min").arg(ms / 60'000);
}

// Measures the gap between log saves, where a change of the system clock must not matter. The
// number has no meaning in another run, so it is not stored; nextAtMs, which is stored, uses
// engine_.nowMs().
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A completed sample task, for tests and simulations of an endpoint.
TemplateValues sampleValues(const QString& event, const QString& fileName) {
    // 6442450944 is 6 times 1024 to the third power, so the sample's size reads "6.0 GB".
    return taskValues(event, QStringLiteral("00000000-0000-4000-8000-000000000000"), fileName,
                      QStringLiteral("https://example.com/") + fileName,
                      QStringLiteral("/downloads"), 6442450944, 3, QString(),
                      QStringLiteral("main"), QStringLiteral("Main"));
}

// The id links a delivery across waiting_, log_ and the X-Velmora-Delivery header, and stays the
// same over its retries.
QString newDeliveryId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

// A request together with the form of its headers meant for the log. With a non-empty refusal,
// send makes no connection and reports that text as the error.
struct WebhookService::Request {
    FetchRequest fetch;
    QString shownHeaders;
    QString refusal;  // why it is not sent at all
};

WebhookService::WebhookService(Engine& engine)
    : engine_(engine),
      queueFile_(engine.dataDir(), kQueueFile),
      logFile_(engine.dataDir(), kLogFile),
      logSavedAtMs_(steadyMs()) {}

// Restores the deliveries that an earlier run left waiting, then the log. Nothing is sent from
// here; tick picks up what is due.
void WebhookService::load() {
    const StateFile::Loaded queue = queueFile_.load();
    engine_.reportLoad(queue);
    if (queue.json && queue.json->contains("waiting") && (*queue.json)["waiting"].is_array()) {
        for (const Json& j : (*queue.json)["waiting"]) {
            if (!j.is_object())
                continue;
            Waiting w;
            w.id = jsonString(j, "id");
            w.endpointId = jsonString(j, "endpointId");
            w.endpointName = jsonString(j, "endpointName");
            w.event = jsonString(j, "event");
            w.body = jsonString(j, "body");
            // The limits protect the later lookup kRetryDelaysMs[attempts - 1] from a number
            // edited or damaged in the file. kMaxAttempts itself is allowed: attempt closes such a
            // delivery as unanswered.
            w.attempts =
                static_cast<int>(std::clamp<qint64>(jsonWhole(j, "attempts"), 0, kMaxAttempts));
            w.nextAtMs = jsonWhole(j, "nextAtMs");
            if (!w.id.isEmpty() && !w.endpointId.isEmpty())
                waiting_.push_back(std::move(w));
        }
    }
    const StateFile::Loaded log = logFile_.load();
    engine_.reportLoad(log);
    if (log.json && log.json->contains("log") && (*log.json)["log"].is_array()) {
        for (const Json& j : (*log.json)["log"]) {
            // The newest entry comes first in the file, so stopping at kMaxLog leaves out the
            // oldest.
            if (j.is_object() && log_.size() < kMaxLog)
                log_.append(recordFromJson<bindings::WebhookDeliveryEntry>(j));
        }
    }
    postPresets();
}

// Writes the queue whenever it changed, because a lost change could repeat or forget a delivery,
// but the log only once 5000 ms have passed since its last save.
void WebhookService::saveIfDirty() {
    if (queueDirty_) {
        Json list = Json::array();
        for (const Waiting& w : waiting_) {
            list.push_back({{"id", w.id.toStdString()},
                            {"endpointId", w.endpointId.toStdString()},
                            {"endpointName", w.endpointName.toStdString()},
                            {"event", w.event.toStdString()},
                            {"body", w.body.toStdString()},
                            {"attempts", w.attempts},
                            {"nextAtMs", w.nextAtMs}});
        }
        if (engine_.stateSaves().save(queueFile_, {{"version", 1}, {"waiting", std::move(list)}}))
            queueDirty_ = false;
    }
    if (logDirty_ && steadyMs() - logSavedAtMs_ >= kLogSaveGap.count() * 1000)
        flush();
}

void WebhookService::flush() {
    if (queueDirty_)
        saveIfDirty();
    if (!logDirty_)
        return;
    Json list = Json::array();
    for (const auto& entry : log_)
        list.push_back(recordToJson(entry));
    logSavedAtMs_ = steadyMs();
    if (engine_.stateSaves().save(logFile_, {{"version", 1}, {"log", std::move(list)}}))
        logDirty_ = false;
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
        // The receiver and the kept log get the link without the download's own credentials.
        taskValues(event, task.id, task.fileName, publicLink(task.url), task.saveDir, task.total,
                   bindings::wireCode(task.status), task.error, queue.id, queue.name));
}

void WebhookService::onQueueDrained(const Queue& queue) {
    const QString event = QStringLiteral("queue.drained");
    deliverToSubscribers(event, queue.id,
                         taskValues(event, {}, {}, {}, {}, 0, 0, {}, queue.id, queue.name));
}

// Reads the endpoints anew for each event, so a changed configuration applies from the next event
// on. One event gives one delivery per matching endpoint, each with its own id.
void WebhookService::deliverToSubscribers(const QString& event, const QString& queueId,
                                          TemplateValues values) {
    const auto endpoints =
        webhookEndpointsFromText(engine_.config().text(QStringLiteral("webhook.endpoints")));
    for (const WebhookEndpoint& e : endpoints) {
        if (!e.enabled || e.url.isEmpty() || !e.events.contains(event))
            continue;
        // An empty queueId subscribes to all queues.
        if (!e.queueId.isEmpty() && e.queueId != queueId)
            continue;
        Waiting w;
        w.id = newDeliveryId();
        w.endpointId = e.id;
        w.endpointName = e.name;
        w.event = event;
        // The body is fixed here and stored, so a retry sends the same text even if the template
        // has changed since. Headers and signature are made anew for each attempt.
        w.body = renderBody(e, values, w.id);
        w.nextAtMs = engine_.nowMs();
        enqueue(std::move(w));
    }
}

// Uses the endpoint's own template, else the preset's, else the default JSON body; a template of
// white space counts as none. `values` is a copy, since the topic added below differs from
// endpoint to endpoint.
QString WebhookService::renderBody(const WebhookEndpoint& endpoint, TemplateValues values,
                                   const QString& deliveryId) {
    const Preset* preset = presetById(endpoint.preset);
    const QString contentType =
        preset ? QString::fromLatin1(preset->contentType) : QStringLiteral("application/json");
    const bool formMode = contentType.startsWith(QLatin1StringView("application/x-www-form"));
    // The last non-empty part of the path: both /my-topic and /my-topic/ give "my-topic".
    values.insert(QStringLiteral("{ntfy.topic}"),
                  QUrl(endpoint.url).path().section(u'/', -1, -1, QString::SectionSkipEmpty));
    QString tmpl = endpoint.bodyTemplate;
    if (tmpl.trimmed().isEmpty())
        tmpl = preset ? QString::fromUtf8(preset->bodyTemplate) : QString();
    return tmpl.trimmed().isEmpty() ? QString::fromStdString(defaultBody(values, deliveryId))
                                    : renderWebhookTemplate(tmpl, values, formMode);
}

// Builds the full request even when it will be refused, so the log can show what would have been
// sent. It must pick the content type by the same rule as renderBody, or the escaping of the body
// would not fit the header.
WebhookService::Request WebhookService::requestFor(const WebhookEndpoint& endpoint,
                                                   const QString& event, const QString& deliveryId,
                                                   const QString& body) const {
    const Preset* preset = presetById(endpoint.preset);
    const QString contentType =
        preset ? QString::fromLatin1(preset->contentType) : QStringLiteral("application/json");
    Request r;
    FetchRequest& request = r.fetch;
    request.method = "POST";
    request.url = endpoint.url.toStdString();
    request.body = body.toStdString();
    request.timeoutSecs = 20;
    request.maxBytes = 64 * 1024;
    // Body, signature and headers go to this address only; a 3xx is the delivery's answer.
    request.followRedirects = false;
    request.connection.userAgent = "Velmora/" VELMORA_ENGINE_VERSION;
    if (endpoint.useProxy)
        request.connection.proxy = resolveProxy({}, engine_.config());
    QStringList shown;
    auto addHeader = [&](const QString& name, const QString& value, const QString& shownValue) {
        request.connection.headers.push_back((name + QStringLiteral(": ") + value).toStdString());
        shown.append(name + QStringLiteral(": ") + shownValue);
    };
    addHeader(QStringLiteral("Content-Type"), contentType, contentType);
    addHeader(QStringLiteral("X-Velmora-Event"), event, event);
    addHeader(QStringLiteral("X-Velmora-Delivery"), deliveryId, deliveryId);
    if (!endpoint.signSecret.isEmpty()) {
        // The signature is an HMAC-SHA256 over the time in seconds, a dot and the body: for time
        // 100 and body {} the signed text is "100.{}". The time is sent as t, so the receiver can
        // rebuild that text. Each attempt gets a fresh one.
        const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
        const QByteArray mac = QMessageAuthenticationCode::hash(
            stamp.toUtf8() + '.' + body.toUtf8(), endpoint.signSecret.toUtf8(),
            QCryptographicHash::Sha256);
        const QString signature =
            QStringLiteral("t=%1,v1=%2").arg(stamp, QString::fromLatin1(mac.toHex()));
        addHeader(QStringLiteral("X-Velmora-Signature"), signature, shownSignature(signature));
    }
    // The endpoint's own headers often carry credentials; the log shows their names only.
    for (const auto& [name, value] : endpoint.headers) {
        if (validHeader(name, value))
            addHeader(name.trimmed(), value, kMasked);
    }
    r.shownHeaders = shown.join(u'\n');

    // An address without a scheme is refused here as well. This reason takes precedence: the check
    // for unreadable secrets below leaves an existing refusal in place.
    const QString scheme = QUrl(endpoint.url).scheme().toLower();
    if (scheme != QLatin1StringView("https") &&
        !(scheme == QLatin1StringView("http") && endpoint.allowHttp)) {
        r.refusal = scheme == QLatin1StringView("http")
                        ? QStringLiteral("Plain http is not allowed for this endpoint")
                        : QStringLiteral("The endpoint address is not an http(s) address");
    }
    // Never unsigned or without its headers in place of the kept ones.
    if (const QString trouble = engine_.config().secretTrouble(webhookTroubleKey(endpoint.id));
        r.refusal.isEmpty() && !trouble.isEmpty()) {
        r.refusal = QStringLiteral(
                        "The signing secret and headers of this endpoint could not be "
                        "read: ") +
                    trouble;
    }
    return r;
}

bindings::WebhookDeliveryEntry WebhookService::entryFor(const WebhookEndpoint& endpoint,
                                                        const QString& event,
                                                        const QString& deliveryId,
                                                        const Request& request) {
    bindings::WebhookDeliveryEntry entry;
    entry.id = deliveryId;
    entry.timestamp = engine_.nowMs();
    entry.event = event;
    entry.endpointId = endpoint.id;
    entry.endpointName = endpoint.name;
    entry.url = publicLink(endpoint.url);  // the log is a plain file: no token of the address
    entry.requestHeaders = request.shownHeaders;
    entry.requestBody = QString::fromStdString(request.fetch.body);
    return entry;
}

// Runs the request on a worker and calls `done` through runOnEngineThread, for a refused request
// as well, so callers have one path for results and can change engine state in it. Request and
// entry are captured by copy, as the caller's own may be gone by then.
void WebhookService::send(
    const Request& request, bindings::WebhookDeliveryEntry entry,
    std::function<void(bindings::WebhookDeliveryEntry, bool retryable)> done) {
    Engine* engine = &engine_;
    engine_.workers().run([engine, request, entry,
                           done = std::move(done)](const std::atomic<bool>& stop) mutable {
        bool retryable = false;
        if (!request.refusal.isEmpty()) {
            entry.error = request.refusal;
        } else {
            const FetchResult result = fetch(request.fetch, &stop);
            entry.durationMs = result.elapsedMs;
            entry.statusCode = result.transportOk ? result.status : 0;
            entry.responseBody = QString::fromStdString(result.body.substr(0, kMaxResponseBody));
            entry.error = QString::fromStdString(result.transportOk ? std::string() : result.error);
            entry.success = result.ok();
            // Worth another try: no answer, 429 (too many requests) and server errors. A 404 or an
            // unfollowed 301 is final, and so is a refusal, for which the flag stays false.
            retryable = !result.transportOk || result.status == 429 || result.status >= 500;
        }
        engine->runOnEngineThread(
            [done = std::move(done), entry, retryable] { done(entry, retryable); });
    });
}

void WebhookService::enqueue(Waiting waiting) {
    waiting_.push_back(std::move(waiting));
    queueDirty_ = true;
    // attempt can remove the element again, so the reference must not be used after the call.
    attempt(waiting_.back());
}

// Brings the deliveries waiting for one endpoint down to kMaxWaitingPerEndpoint. Those in flight
// neither count nor get dropped, because their answer is still due. `endpointId` must not refer
// into waiting_, since the loop erases elements and goes on reading it.
void WebhookService::trimWaiting(const QString& endpointId) {
    const auto waits = [&](const Waiting& w) { return w.endpointId == endpointId && !w.inFlight; };
    while (std::count_if(waiting_.begin(), waiting_.end(), waits) > kMaxWaitingPerEndpoint) {
        // A receiver that is away for long: the oldest waiting delivery gives way.
        const auto oldest = std::find_if(waiting_.begin(), waiting_.end(), waits);
        const Waiting dropped = *oldest;
        waiting_.erase(oldest);
        queueDirty_ = true;
        failWaiting(dropped, QStringLiteral("Dropped: %1 deliveries were waiting for this endpoint")
                                 .arg(kMaxWaitingPerEndpoint));
    }
}

void WebhookService::tick() {
    const qint64 now = engine_.nowMs();
    // Ids are gathered first: attempt can erase from waiting_, which would upset a loop over it.
    // Each is looked up again before use.
    QStringList due;
    for (const Waiting& w : waiting_) {
        if (!w.inFlight && w.nextAtMs <= now)
            due.append(w.id);
    }
    for (const QString& id : due) {
        auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [&](const Waiting& w) { return w.id == id; });
        if (it != waiting_.end())
            attempt(*it);
    }
}

// Starts one try, or closes the delivery when its endpoint is gone, is off or has no address, or
// when its tries are used up. `waiting` must be an element of waiting_, and it is invalid after
// the erasures below.
void WebhookService::attempt(Waiting& waiting) {
    const auto endpoints =
        webhookEndpointsFromText(engine_.config().text(QStringLiteral("webhook.endpoints")));
    const auto endpoint = std::find_if(endpoints.begin(), endpoints.end(),
                                       [&](const auto& e) { return e.id == waiting.endpointId; });
    if (endpoint == endpoints.end() || !endpoint->enabled || endpoint->url.isEmpty()) {
        // Copied because the next line erases `waiting` itself, and failWaiting still needs its
        // data.
        const Waiting gone = waiting;
        std::erase_if(waiting_, [&](const Waiting& w) { return w.id == gone.id; });
        queueDirty_ = true;
        failWaiting(gone, endpoint == endpoints.end()
                              ? QStringLiteral("The endpoint was removed")
                              : QStringLiteral("The endpoint was switched off"));
        return;
    }
    if (waiting.attempts >= kMaxAttempts) {
        // Its last attempt was cut short by the end of a run.
        const Waiting spent = waiting;
        std::erase_if(waiting_, [&](const Waiting& w) { return w.id == spent.id; });
        queueDirty_ = true;
        failWaiting(spent, QStringLiteral("No answer after %1 attempts").arg(kMaxAttempts));
        return;
    }
    // Counted and marked for saving before the request goes out, so a try cut off by the end of
    // the run still counts. The last try sets no new time: nextAtMs stays in the past, and the
    // next run closes the delivery as soon as it ticks.
    ++waiting.attempts;
    waiting.inFlight = true;
    // Should the run end during the attempt, the next run tries again when this one would have.
    if (waiting.attempts < kMaxAttempts)
        waiting.nextAtMs = engine_.nowMs() + kRetryDelaysMs[waiting.attempts - 1];
    queueDirty_ = true;
    const Request request = requestFor(*endpoint, waiting.event, waiting.id, waiting.body);
    bindings::WebhookDeliveryEntry entry = entryFor(*endpoint, waiting.event, waiting.id, request);
    entry.attempts = waiting.attempts;
    // The callback finds the delivery by id, because a reference to the element could be stale
    // when the answer comes.
    send(request, entry, [this, id = waiting.id](bindings::WebhookDeliveryEntry e, bool retry) {
        attemptEnded(id, std::move(e), retry);
    });
}

// Takes the outcome of one try. The delivery ends on success, on a final answer or after
// kMaxAttempts; otherwise it waits again. One that is no longer in waiting_ is just logged.
void WebhookService::attemptEnded(const QString& id, bindings::WebhookDeliveryEntry entry,
                                  bool retryable) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Waiting& w) { return w.id == id; });
    if (it != waiting_.end()) {
        it->inFlight = false;
        if (entry.success || !retryable || it->attempts >= kMaxAttempts) {
            waiting_.erase(it);
            queueDirty_ = true;
            return record(entry);
        }
        // After the first try the index is 0. The wait now counts from the end of the try and
        // replaces the time that attempt set from its start.
        const qint64 wait = kRetryDelaysMs[it->attempts - 1];
        it->nextAtMs = engine_.nowMs() + wait;
        queueDirty_ = true;
        const QString next = QStringLiteral("next attempt in ") + waitText(wait);
        entry.error = entry.error.isEmpty() ? next : entry.error + QStringLiteral("; ") + next;
        // A copy, because trimWaiting may erase this very element while still comparing with the
        // id.
        const QString endpointId = it->endpointId;
        record(entry);
        return trimWaiting(endpointId);
    }
    record(entry);
}

// Logs the end of a delivery that has already been taken out of waiting_. An entry from an earlier
// try is reused, so its headers, address and response body stay visible; status and error are
// replaced.
void WebhookService::failWaiting(const Waiting& waiting, const QString& error) {
    bindings::WebhookDeliveryEntry entry;
    const auto logged =
        std::find_if(log_.begin(), log_.end(), [&](const auto& e) { return e.id == waiting.id; });
    if (logged != log_.end()) {
        entry = *logged;
    } else {
        entry.id = waiting.id;
        entry.event = waiting.event;
        entry.endpointId = waiting.endpointId;
        entry.endpointName = waiting.endpointName;
        entry.requestBody = waiting.body;
    }
    entry.timestamp = engine_.nowMs();
    entry.attempts = waiting.attempts;
    entry.success = false;
    entry.statusCode = 0;
    entry.error = error;
    record(entry);
}

// Keeps one entry per delivery: a later outcome replaces the earlier one and moves to the front.
// As the newest comes first, cutting the list drops the oldest. Only the changed entry is posted,
// not the whole log.
void WebhookService::record(const bindings::WebhookDeliveryEntry& entry) {
    log_.removeIf([&](const auto& e) { return e.id == entry.id; });
    log_.prepend(entry);
    if (log_.size() > kMaxLog)
        log_.resize(kMaxLog);
    logDirty_ = true;
    engine_.poster().post(bindings::WebhookDeliveriesDelta{{entry}});
}

void WebhookService::handle(const bindings::RequestWebhookDeliveries&) {
    engine_.poster().post(bindings::WebhookDeliveries{log_});
    postPresets();
}

// Clears the log only; waiting deliveries go on and appear again with their next outcome.
void WebhookService::handle(const bindings::ClearWebhookDeliveries&) {
    log_.clear();
    logDirty_ = true;
    engine_.poster().post(bindings::WebhookDeliveries{});
}

void WebhookService::handle(const bindings::TestWebhookEndpoint& m) {
    const Json json = Json::parse(m.endpointJson.toStdString(), nullptr, false);
    if (!json.is_object()) {
        engine_.poster().post(bindings::WebhookTestResult{
            m.requestId, false, 0, 0, QStringLiteral("The endpoint could not be read")});
        return;
    }
    // A test is tried once and answered at once: the user waits for it.
    Engine* engine = &engine_;
    sendSample(
        webhookEndpointFromJson(json), QStringLiteral("velmora-test.bin"),
        [this, engine, requestId = m.requestId](bindings::WebhookDeliveryEntry e, bool) {
            record(e);
            // When the receiver answered with an error status, e.error is empty, and the text is
            // made from the status code.
            engine->poster().post(bindings::WebhookTestResult{
                requestId, e.success, e.statusCode, e.durationMs,
                e.success ? QString()
                          : (e.error.isEmpty() ? QString::fromStdString(httpErrorText(e.statusCode))
                                               : e.error)});
        });
}

// Goes past waiting_, so a sample is neither stored nor retried, and past the endpoint's event and
// queue filters. The outcome reaches the log through `done`.
void WebhookService::sendSample(
    const WebhookEndpoint& endpoint, const QString& fileName,
    std::function<void(bindings::WebhookDeliveryEntry, bool retryable)> done) {
    const QString event = QStringLiteral("task.completed");
    const QString id = newDeliveryId();
    const QString body = renderBody(endpoint, sampleValues(event, fileName), id);
    const Request request = requestFor(endpoint, event, id, body);
    bindings::WebhookDeliveryEntry entry = entryFor(endpoint, event, id, request);
    entry.attempts = 1;
    send(request, entry, std::move(done));
}

void WebhookService::handle(const bindings::SimulateWebhookEvent&) {
    const auto endpoints =
        webhookEndpointsFromText(engine_.config().text(QStringLiteral("webhook.endpoints")));
    std::vector<WebhookEndpoint> targets;
    for (const WebhookEndpoint& e : endpoints) {
        // Subscriptions are not looked at: each endpoint that is on and has an address gets the
        // sample.
        if (e.enabled && !e.url.isEmpty())
            targets.push_back(e);
    }
    // Posted before the requests start, so the count, which may be 0, is known ahead of the first
    // outcome.
    engine_.poster().post(bindings::WebhookSimulateAck{static_cast<qint64>(targets.size())});
    // A sample, tried once: the settings page waits for its outcome.
    for (const WebhookEndpoint& e : targets) {
        sendSample(e, QStringLiteral("velmora-sample.bin"),
                   [this](bindings::WebhookDeliveryEntry done, bool) { record(done); });
    }
}

}  // namespace velmora::engine
