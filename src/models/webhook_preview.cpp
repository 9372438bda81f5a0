/*
 * Builds the text of a sample webhook request: header lines, a rule and a body. The body comes
 * from the endpoint's own template, else the preset's, else a built-in JSON document, and
 * renderWebhookPreview fills the templates from one fixed table of sample values. The content type
 * of the preset decides how values are escaped and whether the result is reindented as JSON. A
 * separate helper splices a variable into a text field and reports the new caret position.
 */
#include "models/webhook_preview.h"

#include "models/settings_webhooks.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QStringList>
#include <QUrl>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// The delivery header in buildWebhookPreview spells out the first eight digits of this id, so the
// two have to be changed together.
const QString kDeliveryId = QStringLiteral("5f2a91c7-8b3e-4d10-a6f4-c2d90b7e13aa");

// The keys include their braces, because renderWebhookPreview looks up the whole placeholder as
// cut from the text.
const QHash<QString, QString>& samples() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("{event}"), QStringLiteral("task.completed")},
        {QStringLiteral("{event.title}"), QStringLiteral("Download completed")},
        {QStringLiteral("{event.summary}"),
         QStringLiteral("ubuntu-24.04.2-desktop-amd64.iso \u00b7 6.0 GB")},
        {QStringLiteral("{timestamp}"), QStringLiteral("2026-07-17T12:34:56Z")},
        {QStringLiteral("{instance.app}"), QStringLiteral("velmora")},
        {QStringLiteral("{instance.version}"), QStringLiteral("0.1.44")},
        {QStringLiteral("{instance.host}"), QStringLiteral("DESKTOP")},
        {QStringLiteral("{task.id}"), QStringLiteral("00000000-0000-4000-8000-000000000000")},
        {QStringLiteral("{task.fileName}"), QStringLiteral("ubuntu-24.04.2-desktop-amd64.iso")},
        {QStringLiteral("{task.url}"),
         QStringLiteral("https://releases.ubuntu.com/24.04.2/ubuntu-24.04.2-desktop-amd64.iso")},
        {QStringLiteral("{task.saveDir}"), QStringLiteral("/downloads")},
        {QStringLiteral("{task.totalBytes}"), QStringLiteral("6442450944")},
        {QStringLiteral("{task.totalBytesHuman}"), QStringLiteral("6.0 GB")},
        {QStringLiteral("{task.status}"), QStringLiteral("3")},
        {QStringLiteral("{task.errorMessage}"), QString()},
        {QStringLiteral("{queue.id}"), QStringLiteral("main")},
        {QStringLiteral("{queue.name}"), QStringLiteral("Main")},
        {QStringLiteral("{ntfy.topic}"), QStringLiteral("my-topic")},
    };
    return table;
}

// A placeholder that is not in the table yields an empty string without any warning, so a mistyped
// key shows up only as an empty field in the default body.
QString sample(const char* placeholder) {
    return samples().value(QLatin1StringView(placeholder));
}

std::string sampleStd(const char* placeholder) {
    return sample(placeholder).toStdString();
}

// Percent-encoding turns a space into %20, which form encoding writes as a plus. A real plus has
// already become %2B, so the two stay distinct: "a b+c" gives "a+b%2Bc".
QString formComponent(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value))
        .replace(QStringLiteral("%20"), QStringLiteral("+"));
}

// Lets the JSON library do the escaping and then strips the outer quotes, since the template
// supplies its own. The value a"b is dumped as "a\"b" and comes back as a\"b.
QString jsonStringContent(const QString& value) {
    const std::string quoted = Json(value.toStdString()).dump();
    return QString::fromStdString(quoted.substr(1, quoted.size() - 2));
}

// The ordered JSON type keeps the keys in the order written here. The size and status are numbers
// in this body, so they are repeated as literals and must be kept in step with the strings in the
// sample table.
QString defaultBody() {
    const Json body = {
        {"schemaVersion", 1},
        {"event", sampleStd("{event}")},
        {"deliveryId", kDeliveryId.toStdString()},
        {"timestamp", sampleStd("{timestamp}")},
        {"instance",
         {{"app", sampleStd("{instance.app}")},
          {"version", sampleStd("{instance.version}")},
          {"host", sampleStd("{instance.host}")}}},
        {"queue", {{"id", sampleStd("{queue.id}")}, {"name", sampleStd("{queue.name}")}}},
        {"task",
         {{"id", sampleStd("{task.id}")},
          {"fileName", sampleStd("{task.fileName}")},
          {"url", sampleStd("{task.url}")},
          {"saveDir", sampleStd("{task.saveDir}")},
          {"totalBytes", 6442450944LL},
          {"status", 3},
          {"errorMessage", ""}}},
    };
    return QString::fromStdString(body.dump(2));
}

}  // namespace

QString renderWebhookPreview(const QString& text, bool formMode) {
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
        // The search for the closing brace also stops at another opening one, because in a JSON
        // template the outer braces enclose the placeholders.
        while (next < text.size() && text[next] != u'}' && text[next] != u'{')
            ++next;
        // This brace opens no placeholder, so it is copied alone and the scan goes on right behind
        // it. In {"e":"{event}"} the first brace is passed through this way and {event} is still
        // found.
        if (next >= text.size() || text[next] == u'{') {
            out += u'{';
            i = open + 1;
            continue;
        }
        const QString placeholder = text.mid(open, next - open + 1);
        const auto it = samples().constFind(placeholder);
        if (it == samples().constEnd())
            out += placeholder;
        else
            out += formMode ? formComponent(*it) : jsonStringContent(*it);
        i = next + 1;
    }
    return out;
}

QString webhookPreviewBody(const WebhookPreviewInput& input) {
    QString tmpl = input.bodyTemplate;
    // A template of nothing but whitespace counts as not set and gives way to the preset's.
    if (tmpl.trimmed().isEmpty())
        tmpl = input.preset ? input.preset->bodyTemplate : QString();
    if (tmpl.isEmpty())
        return defaultBody();
    const QString contentType = input.preset ? input.preset->contentType : QString();
    const bool formMode = contentType.startsWith(QLatin1StringView("application/x-www-form"));
    const QString rendered = renderWebhookPreview(tmpl, formMode);
    if (formMode)
        return rendered;
    // Reindenting is tried only outside form mode. A template that does not render to valid JSON
    // is shown as it is rather than replaced by an error.
    const Json parsed = Json::parse(rendered.toStdString(), nullptr, false);
    return parsed.is_discarded() ? rendered : QString::fromStdString(parsed.dump(2));
}

QString buildWebhookPreview(const WebhookPreviewInput& input) {
    QString url = input.url.trimmed();
    if (url.isEmpty() && input.preset)
        url = input.preset->url;
    QString event = QStringLiteral("task.completed");
    // The selected events are a hash set without a stable order, so the first match in the order
    // of webhookEventNames is shown. With no match the header keeps task.completed.
    for (const QString& name : webhookEventNames()) {
        if (input.events.contains(name)) {
            event = name;
            break;
        }
    }
    // Without a preset the type shown is JSON, which agrees with webhookPreviewBody, where a
    // missing preset also means JSON escaping.
    QStringList lines = {
        QStringLiteral("POST ") + url,
        QStringLiteral("Content-Type: ") +
            (input.preset ? input.preset->contentType : QStringLiteral("application/json")),
        QStringLiteral("X-Velmora-Event: ") + event,
        QStringLiteral("X-Velmora-Delivery: 5f2a91c7-\u2026"),
    };
    // The signature is a fixed sample; nothing is computed from the body.
    if (input.signing)
        lines.append(QStringLiteral("X-Velmora-Signature: t=1789647128,v1=9c41f2\u2026"));
    return lines.join(u'\n') + u'\n' + QString(28, QChar(0x2500)) + u'\n' +
           webhookPreviewBody(input);
}

QString insertWebhookVariable(const QString& text, int start, int end, const QString& value,
                              int* caret) {
    const int length = static_cast<int>(text.size());
    // Negative offsets become the end of the text and larger ones are cut to it, so -1 for both
    // appends. A selection made backwards is swapped next.
    start = start < 0 ? length : std::min(start, length);
    end = end < 0 ? length : std::min(end, length);
    if (end < start)
        std::swap(start, end);
    // Replacing offsets 2 to 4 of "abcdef" with "{event}" gives "ab{event}ef" and a caret at 2 + 7
    // = 9. The caret pointer may be null.
    if (caret)
        *caret = start + static_cast<int>(value.size());
    return text.left(start) + value + text.mid(end);
}

}  // namespace velmora
