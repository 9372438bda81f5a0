// The settings that follow the account: for each, the name it travels under, how its current
// value reads on this device and how a received value is checked and applied. The engine
// settings come from the settings key table; the theme entries live with the theme (a layer
// above), which assembles the whole catalogue.
#pragma once

#include "services/cloud/cloud_records.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class LocaleNotifier;
class SettingsProvider;

struct SyncEntry {
    QString key;
    // The current value on this device; the same state always reads the same.
    std::function<Json()> read;
    // Applies a received value; false when its form was wrong and it was skipped (and logged).
    std::function<bool(const Json&)> apply;
};

// The entries in their fixed order, and the state objects whose changes may change them.
struct SyncCatalog {
    QList<SyncEntry> entries;
    QList<QObject*> sources;
};

// An integer as it is, another number truncated toward zero, anything else nothing.
std::optional<qint64> decodeInt(const Json& value);
// The name of a received value's type, for the skip lines.
QString syncTypeName(const Json& value);
// Logs one skip line under the catalogue's tag and gives false, for `apply` to return.
bool skipSyncValue(const QString& line);

// Typed entries: the value's form is checked before the setter sees it.
SyncEntry boolSyncEntry(QString key, std::function<bool()> read, std::function<void(bool)> set);
SyncEntry intSyncEntry(QString key, std::function<qint64()> read, std::function<void(qint64)> set);
SyncEntry doubleSyncEntry(QString key, std::function<double()> read,
                          std::function<void(double)> set);
SyncEntry stringSyncEntry(QString key, std::function<QString()> read,
                          std::function<void(const QString&)> set);

// The 45 engine settings, in catalogue order.
QList<SyncEntry> engineSyncEntries(SettingsProvider& settings);
// The language: "system" or one of `available`.
SyncEntry localeSyncEntry(LocaleNotifier& locale, std::function<QStringList()> available);

}  // namespace velmora
