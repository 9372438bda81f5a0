// The create-queue dialog's rules without the dialog: reading and clamping the fields, and the
// User-Agent preset choice.
#pragma once

#include "i18n/s.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace velmora {

struct QueueDialogFields {
    QString name;
    QString speedLimit;
    QString uploadLimit;
    QString maxConcurrent;
    // The chosen segment option: "0" (the global setting), "4", "8", "16", "32" or "64".
    QString segments = QStringLiteral("0");
    QString userAgent;
};

struct QueueDialogValues {
    QString name;
    qint64 speedLimit = 0;
    qint64 uploadLimit = 0;
    qint64 maxConcurrent = 0;
    // Always empty: a new queue saves to the global default folder.
    QString defaultSaveDir;
    qint64 defaultSegments = 0;
    QString userAgent;

    bool operator==(const QueueDialogValues&) const = default;
};

constexpr qint64 kQueueLimitMax = 2147483648LL;
constexpr qint64 kQueueConcurrentMax = 100;

// What confirming sends; none while the trimmed name is empty (the dialog stays open).
std::optional<QueueDialogValues> readQueueDialog(const QueueDialogFields& fields);

// The segment options in order; "0" is labelled with the global-setting hint.
extern const std::array<const char*, 6> kQueueSegmentOptions;
QString queueSegmentOptionLabel(const S& s, const QString& option);

// The User-Agent select: "" inherits the global one, then the four presets and "custom".
extern const std::array<const char*, 6> kQueueUaPresetValues;
QString queueUaPresetListLabel(const S& s, const QString& value);
QString queueUaPresetClosedLabel(const S& s, const QString& value);

// The preset a typed User-Agent text selects: "" for the empty text, a preset key for its exact
// text, else "custom".
QString detectQueueUaPreset(const QString& text);
// The field text a preset choice puts in place; none for "custom" (the text stays).
std::optional<QString> queueUaTextForPreset(const QString& preset);

}  // namespace velmora
