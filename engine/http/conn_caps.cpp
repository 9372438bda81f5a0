/*
 * Parses and rebuilds the stored text of connection caps without keeping any state: the caller
 * passes the text in and stores what withConnCap returns. Both functions read through liveEntries,
 * so expired and malformed lines are invisible to a lookup and vanish at the next rewrite.
 */
#include "http/conn_caps.h"

#include <QStringList>

#include <vector>

namespace velmora::engine {

namespace {

struct Entry {
    QString host;
    int cap;
    qint64 learnedAt;
};

// Text that doesn't start with the "v1" line, such as an emptied key, yields no entries.
std::vector<Entry> liveEntries(const QString& text, qint64 nowSecs) {
    std::vector<Entry> entries;
    const QStringList lines = text.split(u'\n');
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1StringView("v1"))
        return entries;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u'\t');
        if (fields.size() != 3 || fields[0].isEmpty())
            continue;
        bool capOk = false;
        bool atOk = false;
        const int cap = fields[1].toInt(&capOk);
        const qint64 at = fields[2].toLongLong(&atOk);
        if (!capOk || !atOk || cap < 1 || nowSecs - at >= kConnCapLifetimeSecs)
            continue;
        entries.push_back({fields[0], cap, at});
    }
    return entries;
}

}  // namespace

std::optional<int> liveConnCap(const QString& text, const QString& host, qint64 nowSecs) {
    const QString key = host.toLower();
    // Stored hosts are compared as they are, which works because withConnCap writes them in lower
    // case.
    for (const Entry& e : liveEntries(text, nowSecs)) {
        if (e.host == key)
            return e.cap;
    }
    return std::nullopt;
}

QString withConnCap(const QString& text, const QString& host, int cap, qint64 nowSecs) {
    const QString key = host.toLower();
    QStringList lines{QStringLiteral("v1")};
    for (const Entry& e : liveEntries(text, nowSecs)) {
        if (e.host != key)
            lines << e.host + u'\t' + QString::number(e.cap) + u'\t' + QString::number(e.learnedAt);
    }
    // Raised to at least 1, as liveEntries would drop a 0.
    lines << key + u'\t' + QString::number(std::max(cap, 1)) + u'\t' + QString::number(nowSecs);
    return lines.join(u'\n');
}

}  // namespace velmora::engine
