// Rules of the download, BitTorrent and eD2k settings that need no widget: how typed numbers are
// read, the port checks, the list editors' normalising and counting, the seeding fields' texts,
// and the built-in tracker and server lists.
#pragma once

#include "i18n/s.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velmora {

// ---- numbers ---------------------------------------------------------------------------------

// A whole number as typed: white space around it ignored, an optional sign, hexadecimal after
// "0x"; anything else, an empty text and a number beyond 64 bits give 0.
qint64 parseEntryInteger(const QString& text);

// A speed limit typed in KiB/s, as bytes per second: clamped to 0..kMaxLimitKbs first, so the
// product always fits.
qint64 limitBytesFromEntry(const QString& text);
// A stored limit in bytes per second as the field's KiB/s, clamped the same way.
qint64 limitKbsShown(qint64 bytes);
// The retry delay typed, clamped to 0..3600 seconds.
qint64 retryDelayFromEntry(const QString& text);
constexpr qint64 kMaxRetryDelaySecs = 3600;
// Whether a number field must take the stored value: only when its text reads as another number.
bool entryNeedsResync(const QString& text, qint64 stored);

// The BitTorrent listen range: both 1024..65535 and start <= end; none otherwise.
std::optional<std::pair<int, int>> parseBtPortRange(const QString& start, const QString& end);
// The eD2k listen port: empty means 0; else a decimal 0..65535; none otherwise.
std::optional<int> parseEd2kPort(const QString& text);
// Whether a port field must take the stored port: its text does not read as that port.
bool portFieldNeedsResync(const QString& text, int stored);

// ---- list editors ----------------------------------------------------------------------------

// What tells the tracker list, the server list and the two subscription lists apart.
struct ListEditorKind {
    // Entries are also separated by "," (servers) and stored comma-joined.
    bool commaSeparated = false;
    // Trailing "/" does not make a different entry (addresses, not servers).
    bool ignoreTrailingSlash = true;
};
constexpr ListEditorKind kTrackerListKind{false, true};
constexpr ListEditorKind kServerListKind{true, false};
constexpr ListEditorKind kSubscriptionListKind{false, true};

// The kept entries of a box: trimmed, blanks dropped, the first of each duplicate key (lower
// case, and without trailing "/" where the kind says so) kept as typed.
QStringList normalizeListEntries(const QString& boxText, ListEditorKind kind);
// The non-blank entries of a box.
int countListEntries(const QString& boxText, ListEditorKind kind);
// The stored text of kept entries ("\n"- or ","-joined), and the box's text (one per line).
QString storedListText(const QStringList& entries, ListEditorKind kind);
QString listBoxText(const QString& stored, ListEditorKind kind);

// "2026-03-04 05:06" in local time.
QString formatUpdatedAt(qint64 epochSeconds);

// The built-in lists.
const QStringList& defaultTrackers();
const QStringList& defaultTrackerSubscriptions();
const QStringList& defaultEd2kServers();
const QStringList& defaultEd2kServerSubscriptions();

// ---- seeding ---------------------------------------------------------------------------------

// 1440 for "days", 60 for "hours", else 1.
qint64 seedUnitFactor(const QString& unit);
// A ratio with one decimal; minutes in the unit, rounded down.
QString seedRatioText(double ratio);
QString seedTimeText(qint64 minutes, const QString& unit);
// What a typed ratio sets: none for an empty, unreadable, zero or negative entry, which keep the
// stored value (only the switch turns a limit off).
std::optional<double> seedRatioEntry(const QString& text);
// The same for a whole number in the unit, as minutes (clamped so that it fits).
std::optional<qint64> seedMinutesEntry(const QString& text, const QString& unit);

}  // namespace velmora
