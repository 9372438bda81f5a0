/*
 * Turns the form's strings into the values of a new queue and maps User-Agent presets to labels
 * and texts. It holds no state: each function works from its arguments and constant tables. The
 * empty preset key stands for inheriting the global User-Agent, and the label functions fall back
 * to it for a key they do not know.
 */
#include "widgets/sidebar/queue_dialog_logic.h"

#include "base/number_text.h"
#include "models/download_options.h"

#include <algorithm>

namespace velmora {

namespace {

qint64 readClamped(const QString& text, qint64 max) {
    // Text that yields no number counts as 0. With the limit of 100 running tasks, a typed 250
    // becomes 100.
    return std::clamp<qint64>(parseWholeSaturating(text).value_or(0), 0, max);
}

}  // namespace

const std::array<const char*, 6> kQueueSegmentOptions = {"0", "4", "8", "16", "32", "64"};
// A new key also needs a branch in both label functions, or it is shown as inherit.
const std::array<const char*, 6> kQueueUaPresetValues = {"",     "chrome", "firefox",
                                                         "edge", "safari", "custom"};

std::optional<QueueDialogValues> readQueueDialog(const QueueDialogFields& fields) {
    const QString name = fields.name.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    QueueDialogValues values;
    values.name = name;
    values.speedLimit = readClamped(fields.speedLimit, kQueueLimitMax);
    values.uploadLimit = readClamped(fields.uploadLimit, kQueueLimitMax);
    values.maxConcurrent = readClamped(fields.maxConcurrent, kQueueConcurrentMax);
    // This text comes from the select, so it is not clamped; an unreadable one becomes 0, the
    // global setting.
    values.defaultSegments = parseWhole(fields.segments).value_or(0);
    values.userAgent = fields.userAgent.trimmed();
    return values;
}

QString queueSegmentOptionLabel(const S& s, const QString& option) {
    return option == u"0" ? s.queueDefaultSegmentsHint() : option;
}

QString queueUaPresetListLabel(const S& s, const QString& value) {
    if (value == u"chrome")
        return s.userAgentPresetChrome();
    if (value == u"firefox")
        return s.userAgentPresetFirefox();
    if (value == u"edge")
        return s.userAgentPresetEdge();
    if (value == u"safari")
        return s.userAgentPresetSafari();
    if (value == u"custom")
        return s.userAgentPresetCustom();
    return s.queueUaInheritGlobal();
}

QString queueUaPresetClosedLabel(const S& s, const QString& value) {
    if (value == u"chrome")
        return QStringLiteral("Chrome");
    if (value == u"firefox")
        return QStringLiteral("Firefox");
    if (value == u"edge")
        return QStringLiteral("Edge");
    if (value == u"safari")
        return QStringLiteral("Safari");
    if (value == u"custom")
        return s.userAgentPresetCustom();
    return s.queueUaInheritGlobal();
}

QString detectQueueUaPreset(const QString& text) {
    const QString preset = detectUaPreset(text);
    // This select has no "default" key, so that result is turned into its empty key.
    return preset == u"default" ? QString() : preset;
}

std::optional<QString> queueUaTextForPreset(const QString& preset) {
    if (preset == u"custom")
        return std::nullopt;
    for (const UserAgentPreset& p : kUserAgentPresets) {
        if (preset == QLatin1String(p.key))
            return QString::fromLatin1(p.userAgent);
    }
    // An empty text, unlike none, tells the caller to clear the field.
    return QString();
}

}  // namespace velmora
