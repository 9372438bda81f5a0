// One release of the product's changelog, as the product web site's changelog reply lists it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

struct ChangelogRelease {
    QString tag;
    QString version;
    QString publishedAt;  // ISO 8601 date and time
    QString body;         // markdown, possibly with language sections

    // Absent or null members read as empty; a member of another type throws
    // std::runtime_error.
    static ChangelogRelease fromJson(const nlohmann::ordered_json& object);
    bool operator==(const ChangelogRelease&) const = default;
};

// The "releases" of a changelog reply body (strict UTF-8 JSON object; absent or null releases
// is an empty list). Throws std::runtime_error on a malformed body.
QList<ChangelogRelease> parseChangelogReply(const QByteArray& body);

// The section of release notes for a language code: notes may hold "zh" and "en" sections,
// each opened by an HTML comment marker. Without markers the notes are returned unchanged.
QString pickLocaleBody(const QString& notes, const QString& languageCode);

// "Mar 7, 2025", or "2025年3月7日" for a language starting with "zh"; the text unchanged when it
// is not an ISO 8601 date and time.
QString formatReleaseDate(const QString& publishedAt, const QString& languageCode);
// "today", "yesterday", "5 days ago", "1 months ago", "2 years ago" (or the Chinese forms);
// empty when the text does not parse.
QString relativeReleaseTime(const QString& publishedAt, const QString& languageCode,
                            const QDateTime& now);

}  // namespace velmora
