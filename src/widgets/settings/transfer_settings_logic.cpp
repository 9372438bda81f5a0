/*
 * Turns the text typed into transfer settings into values within range, and stored values back
 * into text, for speed limits, delays, ports, lists and seeding goals. Limit and delay entries
 * become 0 when unreadable and are clamped, while port and seeding entries return none so that the
 * caller can refuse them. The resync checks compare a field's text with the stored number to tell
 * whether the field must be rewritten. List text passes through one splitter, shared by cleaning,
 * counting and display. The functions keep no state apart from constant default lists.
 */
#include "widgets/settings/transfer_settings_logic.h"

#include "base/number_text.h"
#include "widgets/status_bar/status_bar_logic.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace velmora {

// ---- numbers ---------------------------------------------------------------------------------

qint64 parseEntryInteger(const QString& text) {
    // Accepts one optional sign, then decimal digits or 0x with hex digits, so "-0x10" gives -16.
    // Anything else, including a second sign, inner blanks or a value out of range, gives 0, which
    // a caller cannot tell from a typed 0.
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(u'+') || t.startsWith(u'-')) {
        negative = t.startsWith(u'-');
        t.remove(0, 1);
    }
    if (t.isEmpty() || t.front() == u'+' || t.front() == u'-')
        return 0;
    bool ok = false;
    quint64 magnitude = 0;
    if (t.startsWith(QLatin1StringView("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        // toULongLong would take its own sign or spaces; only hex digits may follow.
        if (digits.isEmpty() || std::any_of(digits.begin(), digits.end(), [](QChar c) {
                return !std::isxdigit(static_cast<unsigned char>(c.toLatin1())) ||
                       c.unicode() > 127;
            }))
            return 0;
        magnitude = digits.toULongLong(&ok, 16);
    } else {
        // The same strictness for decimal text: checking each character first rejects inputs such
        // as "1 000" or "12k" as a whole instead of reading part of them.
        if (std::any_of(t.begin(), t.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
            return 0;
        magnitude = t.toULongLong(&ok, 10);
    }
    if (!ok)
        return 0;
    // The magnitude is held unsigned because the lowest qint64 has a magnitude one above the
    // highest. That one value is returned on its own, as negating it after a cast would overflow.
    constexpr quint64 kMax = quint64(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > kMax + 1)
            return 0;
        return magnitude == kMax + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    }
    return magnitude > kMax ? 0 : qint64(magnitude);
}

qint64 limitBytesFromEntry(const QString& text) {
    // Clamps before multiplying, which bounds the product: "100" gives 102400 and "-5" gives 0.
    return std::clamp<qint64>(parseEntryInteger(text), 0, kMaxLimitKbs) * 1024;
}

qint64 limitKbsShown(qint64 bytes) {
    // Rounds down to whole units, so 1536 bytes shows as 1. A value made by limitBytesFromEntry
    // comes back unchanged.
    return std::clamp<qint64>(bytes / 1024, 0, kMaxLimitKbs);
}

qint64 retryDelayFromEntry(const QString& text) {
    return std::clamp<qint64>(parseEntryInteger(text), 0, kMaxRetryDelaySecs);
}

bool entryNeedsResync(const QString& text, qint64 stored) {
    // Compares numbers and not spelling, so "+5" and "005" both agree with a stored 5 and the
    // typed text can stay. The stored value must be in the unit of the field.
    return parseEntryInteger(text) != stored;
}

namespace {
std::optional<int> parsePort(const QString& text, int low) {
    const std::optional<qint64> n = parseWhole(text);
    // The range is tested on the 64-bit value, before narrowing to int, so a huge number cannot
    // wrap into a valid port.
    if (!n || *n < low || *n > 65535)
        return std::nullopt;
    return int(*n);
}
}  // namespace

std::optional<std::pair<int, int>> parseBtPortRange(const QString& start, const QString& end) {
    const std::optional<int> a = parsePort(start, 1024);
    const std::optional<int> b = parsePort(end, 1024);
    // Both ends are required and may be equal, which is a range of one port. "6881" and "6889"
    // give {6881, 6889}; the reverse order gives none.
    if (!a || !b || *a > *b)
        return std::nullopt;
    return std::pair{*a, *b};
}

std::optional<int> parseEd2kPort(const QString& text) {
    // A blank field is a valid entry and means the same as a typed 0, while unreadable text still
    // gives none.
    if (text.trimmed().isEmpty())
        return 0;
    return parsePort(text, 0);
}

bool portFieldNeedsResync(const QString& text, int stored) {
    const std::optional<qint64> n = parseWhole(text);
    // Unlike entryNeedsResync, text that cannot be read as a number always asks for a rewrite,
    // even when 0 is stored.
    return !n || *n != stored;
}

// ---- list editors ----------------------------------------------------------------------------

namespace {
QStringList rawEntries(const QString& text, ListEditorKind kind) {
    QString t = text;
    // In the comma kind both commas and line breaks separate entries, so pasted text of either
    // form works. In the other kind a comma stays part of its entry.
    if (kind.commaSeparated)
        t.replace(u',', u'\n');
    QStringList entries;
    for (const QString& line : t.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            entries << trimmed;
    }
    return entries;
}
}  // namespace

QStringList normalizeListEntries(const QString& boxText, ListEditorKind kind) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& entry : rawEntries(boxText, kind)) {
        QString key = entry.toLower();
        if (kind.ignoreTrailingSlash) {
            while (key.endsWith(u'/'))
                key.chop(1);
        }
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept << entry;
    }
    return kept;
}

int countListEntries(const QString& boxText, ListEditorKind kind) {
    // Duplicates are counted, so this can be more than the number of entries normalizeListEntries
    // keeps.
    return int(rawEntries(boxText, kind).size());
}

QString storedListText(const QStringList& entries, ListEditorKind kind) {
    return entries.join(kind.commaSeparated ? u',' : u'\n');
}

QString listBoxText(const QString& stored, ListEditorKind kind) {
    // The comma kind is split and shown one entry per line, so "a, b" becomes two lines.
    // Line-separated text is returned untouched, blank lines included.
    return kind.commaSeparated ? rawEntries(stored, kind).join(u'\n') : stored;
}

QString formatUpdatedAt(qint64 epochSeconds) {
    // Shown in the computer's local time zone.
    return QDateTime::fromSecsSinceEpoch(epochSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

const QStringList& defaultTrackers() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList list = {
        QStringLiteral("udp://tracker.opentrackr.org:1337/announce"),
        QStringLiteral("udp://open.demonii.com:1337/announce"),
        QStringLiteral("udp://open.stealth.si:80/announce"),
        QStringLiteral("udp://tracker.torrent.eu.org:451/announce"),
        QStringLiteral("udp://exodus.desync.com:6969/announce"),
        QStringLiteral("udp://tracker.moeking.me:6969/announce"),
        QStringLiteral("udp://explodie.org:6969/announce"),
        QStringLiteral("udp://tracker.tiny-vps.com:6969/announce"),
        QStringLiteral("udp://tracker.theoks.net:6969/announce"),
        QStringLiteral("udp://tracker1.bt.moack.co.kr:80/announce"),
        QStringLiteral("udp://tracker.dler.org:6969/announce"),
        QStringLiteral("udp://opentracker.io:6969/announce"),
        QStringLiteral("udp://tracker.openbittorrent.com:6969/announce"),
        QStringLiteral("udp://retracker01-msk-virt.corbina.net:80/announce"),
        QStringLiteral("udp://tracker-udp.gbitt.info:80/announce"),
        QStringLiteral("udp://p4p.arenabg.com:1337/announce"),
        QStringLiteral("udp://tracker.bittor.pw:1337/announce"),
        QStringLiteral("udp://bt.ktrackers.com:6666/announce"),
        QStringLiteral("https://tracker.tamersunion.org:443/announce"),
        QStringLiteral("https://tracker.gbitt.info:443/announce"),
        QStringLiteral("http://tracker.opentrackr.org:1337/announce"),
        QStringLiteral("http://tracker.openbittorrent.com:80/announce"),
        QStringLiteral("https://tracker.lilithraws.org:443/announce"),
        QStringLiteral("http://tracker.bt4g.com:2095/announce"),
        QStringLiteral("http://open.acgnxtracker.com:80/announce"),
    };
    return list;
}

const QStringList& defaultTrackerSubscriptions() {
    static const QStringList list = {
        QStringLiteral(
            "https://raw.githubusercontent.com/ngosang/trackerslist/master/trackers_best.txt"),
        QStringLiteral("https://cf.trackerslist.com/best.txt"),
    };
    return list;
}

const QStringList& defaultEd2kServers() {
    static const QStringList list = {
        QStringLiteral("45.82.80.155:5687"),  QStringLiteral("176.123.5.89:4725"),
        QStringLiteral("91.208.162.87:4232"), QStringLiteral("37.221.65.80:4232"),
        QStringLiteral("82.146.49.47:4661"),  QStringLiteral("85.239.33.123:4232"),
        QStringLiteral("95.217.99.138:4661"),
    };
    return list;
}

const QStringList& defaultEd2kServerSubscriptions() {
    static const QStringList list = {
        QStringLiteral("http://upd.emule-security.org/server.met"),
        QStringLiteral("https://shortypower.org/server.met"),
    };
    return list;
}

// ---- seeding ---------------------------------------------------------------------------------

qint64 seedUnitFactor(const QString& unit) {
    // Minutes in one unit. Names are matched exactly, and any other name counts as minutes.
    if (unit == QLatin1StringView("days"))
        return 1440;
    if (unit == QLatin1StringView("hours"))
        return 60;
    return 1;
}

QString seedRatioText(double ratio) {
    return QString::number(ratio, 'f', 1);
}

QString seedTimeText(qint64 minutes, const QString& unit) {
    // Shows whole units only, rounded down: 90 minutes is "1" in hours. A negative time shows as
    // "0".
    return QString::number(std::max<qint64>(minutes, 0) / seedUnitFactor(unit));
}

std::optional<double> seedRatioEntry(const QString& text) {
    const std::optional<double> x = parseDecimal(text);
    // Zero, negative and non-finite ratios are refused rather than clamped, so the caller can keep
    // the earlier value.
    if (!x || !std::isfinite(*x) || *x <= 0)
        return std::nullopt;
    return *x;
}

std::optional<qint64> seedMinutesEntry(const QString& text, const QString& unit) {
    const std::optional<qint64> n = parseWholeSaturating(text);
    if (!n || *n <= 0)
        return std::nullopt;
    // Far beyond any real seeding time, and the product stays in range.
    constexpr qint64 kMaxMinutes = std::numeric_limits<qint32>::max();
    const qint64 factor = seedUnitFactor(unit);
    // Caps the count before multiplying, so the product cannot overflow and stays a whole number
    // of units. For days the cap is 2147483647 / 1440 = 1491308, or 2147483520 minutes, which
    // seedTimeText turns back into 1491308.
    return std::min(*n, kMaxMinutes / factor) * factor;
}

}  // namespace velmora
