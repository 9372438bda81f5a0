/*
 * Turns webhook endpoints and delivery records into the texts the screens show, and converts
 * between the editor's values and an endpoint. webhookUrlProblem is the one place that judges a
 * URL; the error text and the save check both ask it, so they differ just on blank input, which
 * shows no error yet cannot be saved. Delivery texts read a status code below 1 as having no
 * status to show and use the recorded error instead. WebhookEditorValues::of and webhookDraft are
 * the two directions of an edit, and the draft is where typed text gets trimmed and merged.
 */
#include "widgets/webhooks/webhook_texts.h"

#include "models/webhook_provider.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace velmora {

namespace {
const QString kDot = QStringLiteral(" \u00b7 ");
}

QString maskWebhookUrl(const QString& url) {
    // The shortened form is 30 + 3 + 8 = 41 characters, so from 45 on it is shorter than the URL
    // and the two cuts cannot overlap.
    if (url.size() < 45)
        return url;
    return url.left(30) + QStringLiteral("\u2022\u2022\u2022") + url.right(8);
}

const bindings::WebhookDeliveryEntry* latestDelivery(
    const QList<bindings::WebhookDeliveryEntry>& log, const QString& endpointId) {
    // The first match wins, which is the newest one just because the log is newest first. The loop
    // must bind by reference: the result points into the caller's list and is valid while that
    // list stays alive and unchanged.
    for (const auto& d : log) {
        if (d.endpointId == endpointId)
            return &d;
    }
    return nullptr;
}

QString webhookAttemptsText(const S& s, int attempts) {
    return attempts == 1 ? s.webhookAttemptsOne(attempts) : s.webhookAttempts(attempts);
}

WebhookHealth webhookHealth(const S& s, const WebhookEndpoint& endpoint,
                            const bindings::WebhookDeliveryEntry* latest) {
    // The order of the checks matters: a disabled endpoint reads as disabled even if its last
    // delivery failed.
    if (!endpoint.enabled)
        return {WebhookTone::muted, s.webhookHealthDisabled()};
    if (!latest)
        return {WebhookTone::muted, s.webhookHealthNone()};
    if (latest->success) {
        return {WebhookTone::success,
                s.webhookHealthOk(QString::number(latest->statusCode) + kDot +
                                  QString::number(latest->durationMs) + QStringLiteral("ms"))};
    }
    // Without a status the error stands alone here, with no attempts after it; deliveryOutcome
    // adds the attempts in both cases.
    const QString detail = latest->statusCode < 1 ? latest->error
                                                  : QString::number(latest->statusCode) + kDot +
                                                        webhookAttemptsText(s, latest->attempts);
    return {WebhookTone::error, s.webhookHealthFail(detail)};
}

QString twoDigits(qint64 n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString deliveryTimeText(qint64 epochMs) {
    const QTime t = QDateTime::fromMSecsSinceEpoch(epochMs).toLocalTime().time();
    return twoDigits(t.hour()) + u':' + twoDigits(t.minute()) + u':' + twoDigits(t.second());
}

QString deliveryOutcome(const S& s, const bindings::WebhookDeliveryEntry& d) {
    if (d.success)
        return QString::number(d.statusCode) + kDot + QString::number(d.durationMs) +
               QStringLiteral("ms");
    const QString what = d.statusCode >= 1 ? QString::number(d.statusCode) : d.error;
    return what + kDot + webhookAttemptsText(s, d.attempts);
}

QString deliveryDetailText(const S& s, const bindings::WebhookDeliveryEntry& d) {
    QString out = QStringLiteral("POST ") + d.url + u'\n' + d.requestHeaders + u'\n' + u'\n' +
                  d.requestBody + u'\n';
    // With neither a status nor an error the text ends after the request.
    if (d.statusCode < 1) {
        if (!d.error.isEmpty())
            out += u'\n' + QStringLiteral("\u2190 ") + d.error + u'\n';
    } else {
        out += u'\n' + QStringLiteral("\u2190 ") + QString::number(d.statusCode) + u' ' +
               s.webhookLogResponse() + u'\n' + d.responseBody + u'\n';
    }
    if (d.statusCode >= 400 && d.statusCode <= 499)
        out += u'\n' + s.webhookLogHint4xx() + u'\n';
    // Drops the line breaks added above along with blanks that end the last body.
    qsizetype end = out.size();
    while (end > 0 && out[end - 1].isSpace())
        --end;
    out.truncate(end);
    return out;
}

QString deliveryEndpointName(const QString& endpointId, const QList<WebhookEndpoint>& endpoints,
                             const QList<bindings::WebhookDeliveryEntry>& log) {
    for (const WebhookEndpoint& e : endpoints) {
        // A configured endpoint settles the name; the log is searched just for ids that are not in
        // the list.
        if (e.id == endpointId)
            return e.name.isEmpty() ? e.url : e.name;
    }
    for (const auto& d : log) {
        if (d.endpointId == endpointId && !d.endpointName.isEmpty())
            return d.endpointName;
    }
    return endpointId;
}

WebhookUrlProblem webhookUrlProblem(const QString& url, bool allowHttp) {
    const QString text = url.trimmed();
    // A blank field is no problem here, so an untouched editor shows no error; webhookCanSave has
    // to refuse blank itself.
    if (text.isEmpty())
        return WebhookUrlProblem::none;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return WebhookUrlProblem::invalid;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == u"http")
        return allowHttp ? WebhookUrlProblem::none : WebhookUrlProblem::plainHttp;
    return scheme == u"https" ? WebhookUrlProblem::none : WebhookUrlProblem::invalid;
}

std::optional<QString> webhookUrlError(const S& s, const QString& url, bool allowHttp) {
    switch (webhookUrlProblem(url, allowHttp)) {
        case WebhookUrlProblem::none:
            return std::nullopt;
        case WebhookUrlProblem::plainHttp:
            return s.webhookUrlWarnHttp();
        case WebhookUrlProblem::invalid:
            break;
    }
    return s.webhookUrlInvalid();
}

bool webhookCanSave(const QString& name, const QString& url, bool allowHttp) {
    return !name.trimmed().isEmpty() && !url.trimmed().isEmpty() &&
           webhookUrlProblem(url, allowHttp) == WebhookUrlProblem::none;
}

WebhookEditorValues WebhookEditorValues::of(const WebhookEndpoint& e) {
    WebhookEditorValues v;
    v.name = e.name;
    v.url = e.url;
    v.bodyTemplate = e.bodyTemplate;
    v.secret = e.signSecret;
    v.preset = e.preset;
    v.events = QSet<QString>(e.events.cbegin(), e.events.cend());
    v.queueId = e.queueId;
    for (const auto& header : e.headers)
        v.headerRows.append(header);
    // The switch has no field of its own in the endpoint: webhookDraft empties the secret when
    // signing is off, so a secret present means on.
    v.signEnabled = !e.signSecret.isEmpty();
    v.allowHttp = e.allowHttp;
    v.useProxy = e.useProxy;
    return v;
}

WebhookEndpoint webhookDraft(const WebhookEditorValues& v, const WebhookEndpoint* edited) {
    WebhookEndpoint e;
    for (const auto& [rawName, value] : v.headerRows) {
        const QString name = rawName.trimmed();
        if (name.isEmpty())
            continue;
        // A repeated name keeps its first position and takes the last value: X-A=1, X-B=2, X-A=3
        // becomes X-A=3, X-B=2. The comparison is case-sensitive.
        auto it = std::find_if(e.headers.begin(), e.headers.end(),
                               [&](const auto& h) { return h.first == name; });
        if (it != e.headers.end())
            it->second = value;
        else
            e.headers.append({name, value});
    }
    // The id and the enabled flag come from the edited endpoint because the editor's values carry
    // neither.
    e.id = edited ? edited->id : generateWebhookEndpointId();
    e.name = v.name.trimmed();
    e.preset = v.preset;
    e.url = v.url.trimmed();
    e.enabled = edited ? edited->enabled : true;
    // Walking the known names gives the events a fixed order, which the set does not have, and
    // drops names that are not known.
    for (const QString& name : webhookEventNames()) {
        if (v.events.contains(name))
            e.events.append(name);
    }
    e.queueId = v.queueId;
    e.bodyTemplate = v.bodyTemplate;
    e.signSecret = v.signEnabled ? v.secret.trimmed() : QString();
    e.allowHttp = v.allowHttp;
    e.useProxy = v.useProxy;
    return e;
}

QString webhookTestResultText(const S& s, const bindings::WebhookTestResult& r) {
    if (r.success) {
        return s.webhookTestOk(
            r.statusCode == 0 ? QStringLiteral("OK") : QString::number(r.statusCode),
            static_cast<int>(r.latencyMs));
    }
    return s.webhookTestFail(r.error.isEmpty() ? QString::number(r.statusCode) : r.error);
}

}  // namespace velmora
