/*
 * Parses a JSON reply with release notes and prepares each release for display in Chinese or
 * English. Malformed replies raise std::runtime_error, while absent or null values count as empty.
 * The display functions are independent of the parsing: they take the stored texts and a language
 * code, pick the matching section of the notes, and word the publication date in absolute or
 * relative form. A date that cannot be parsed does not throw there.
 */
#include "models/changelog_release.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <QMap>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace velmora {

namespace {

QString text(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    // A missing key and an explicit null both give an empty text; a value of another type, such as
    // a number, is an error.
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

ChangelogRelease ChangelogRelease::fromJson(const nlohmann::ordered_json& object) {
    if (!object.is_object())
        throw std::runtime_error("a release is not an object");
    return {text(object, "tag"), text(object, "version"), text(object, "published_at"),
            text(object, "body")};
}

QList<ChangelogRelease> parseChangelogReply(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily, when its result is assigned to the QString, so hasError() tells
    // something only after this line.
    const QString decoded = decoder.decode(body);
    if (decoder.hasError())
        throw std::runtime_error("the reply is not valid UTF-8");
    const std::string utf8 = decoded.toStdString();
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(utf8);
    } catch (const nlohmann::json::exception& e) {
        // Rethrown so that callers meet one exception type for bad JSON and for a wrong structure.
        throw std::runtime_error(e.what());
    }
    if (!json.is_object())
        throw std::runtime_error("the reply is not an object");
    QList<ChangelogRelease> out;
    auto it = json.find("releases");
    if (it == json.end() || it->is_null())
        return out;
    if (!it->is_array())
        throw std::runtime_error("\"releases\" is not a list");
    // One malformed release throws and discards the whole reply, including releases already read.
    for (const auto& element : *it)
        out.append(ChangelogRelease::fromJson(element));
    return out;
}

namespace {

std::optional<QDateTime> parseIso(const QString& text) {
    QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// The calendar date as written: in UTC when the text carries a zone, local otherwise.
QDate calendarDate(const QDateTime& parsed) {
    // Converting to UTC can shift the day: 2024-03-01T02:00:00+08:00 falls on 29 February.
    return parsed.timeSpec() == Qt::LocalTime ? parsed.date() : parsed.toUTC().date();
}

bool isChinese(const QString& languageCode) {
    // A prefix test, so regional codes such as `zh-TW` count as well.
    return languageCode.startsWith(QStringLiteral("zh"));
}

}  // namespace

QString pickLocaleBody(const QString& notes, const QString& languageCode) {
    static const QRegularExpression marker(QStringLiteral("<!--\\s*velmora:lang:(zh|en)\\s*-->"));
    QList<QRegularExpressionMatch> markers;
    for (auto it = marker.globalMatch(notes); it.hasNext();)
        markers.append(it.next());
    // Notes without markers are taken to be in a single language and shown whole.
    if (markers.isEmpty())
        return notes;
    QMap<QString, QString> sections;
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const qsizetype start = markers[i].capturedEnd();
        const qsizetype end =
            i + 1 < markers.size() ? markers[i + 1].capturedStart() : notes.size();
        // A section runs from the end of its marker to the start of the next one, or to the end of
        // the notes. A repeated language overwrites its earlier section, and text before the first
        // marker belongs to none.
        sections[markers[i].captured(1)] = notes.mid(start, end - start).trimmed();
    }
    const QString wanted = isChinese(languageCode) ? QStringLiteral("zh") : QStringLiteral("en");
    // Tests presence, not content: a marker with nothing after it yields an empty text without
    // falling back.
    if (sections.contains(wanted))
        return sections.value(wanted);
    // Reached with effect only when English was wanted and is missing; Chinese then stands in for
    // it.
    if (sections.contains(QStringLiteral("zh")))
        return sections.value(QStringLiteral("zh"));
    return notes;
}

QString formatReleaseDate(const QString& publishedAt, const QString& languageCode) {
    const auto parsed = parseIso(publishedAt);
    // An unreadable date is shown as it came; the relative form below returns an empty text
    // instead.
    if (!parsed)
        return publishedAt;
    const QDate date = calendarDate(*parsed);
    if (isChinese(languageCode))
        return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
    // Fixed English names keep the result independent of the system locale.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1 %2, %3")
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.day())
        .arg(date.year());
}

QString relativeReleaseTime(const QString& publishedAt, const QString& languageCode,
                            const QDateTime& now) {
    const auto parsed = parseIso(publishedAt);
    if (!parsed)
        return {};
    // Whole days, truncated; a date in the future counts as today.
    const qint64 days = std::max<qint64>(0, parsed->msecsTo(now) / (24LL * 3600 * 1000));
    const bool zh = isChinese(languageCode);
    // Days are elapsed 24-hour spans, not midnights crossed: 23 hours ago is still today, and 47
    // hours ago is yesterday.
    if (days == 0)
        return zh ? QStringLiteral("今天") : QStringLiteral("today");
    if (days == 1)
        return zh ? QStringLiteral("昨天") : QStringLiteral("yesterday");
    if (days < 30)
        return QString::number(days) + (zh ? QStringLiteral(" 天前") : QStringLiteral(" days ago"));
    // A month counts as 30 days and a year as 365, both truncated: 75 days give 2 months, 800 days
    // give 2 years.
    if (days < 365)
        return QString::number(days / 30) +
               (zh ? QStringLiteral(" 个月前") : QStringLiteral(" months ago"));
    return QString::number(days / 365) +
           (zh ? QStringLiteral(" 年前") : QStringLiteral(" years ago"));
}

}  // namespace velmora
