// The status bar's texts and choices as plain functions: speed-limit labels and fields, the
// scope summary, the shutdown control's state and the rows of the proxy popover.
#pragma once

#include "i18n/s.h"
#include "models/list_entity.h"

#include <QList>
#include <QString>

#include <array>
#include <limits>
#include <optional>

namespace velmora {

// Speed-limit presets in KB/s with their fixed labels.
struct SpeedLimitPreset {
    qint64 kbs;
    const char* label;
};
extern const std::array<SpeedLimitPreset, 5> kSpeedLimitPresets;
// Shutdown delay presets in minutes.
extern const std::array<int, 5> kShutdownDelayPresets;

// "512 KB/s", "1 MB/s", "1.5 MB/s": KB/s below one MiB/s, else MB/s with one decimal unless whole.
QString formatSpeedLimit(qint64 bytesPerSecond);
// The trigger's label for a download limit D and an upload limit U (0 = off).
QString speedLimitLabel(const S& s, qint64 download, qint64 upload);
// The field text of a limit: rounded KB/s, empty when the limit is off.
QString kbsText(qint64 bytesPerSecond);

// The largest KB/s value whose bytes per second still fit a signed 64-bit number.
constexpr qint64 kMaxLimitKbs = std::numeric_limits<qint64>::max() / 1024;
// A limit field read as KB/s: trimmed whole number, 0 when it is not one; digit strings beyond
// the range are capped at kMaxLimitKbs rather than dropped.
qint64 parseKbsField(const QString& text);
// A minutes field: none when it is empty or not a whole number.
std::optional<int> parseMinutesField(const QString& text);

// The total bytes of the rows the scope summary counts: task rows and group rows (with their
// members' totals); member and folder rows add nothing.
qint64 scopeTotalBytes(const QList<ListSection>& sections);
// "n tasks · size" followed by the hidden-completed note when some are hidden.
QString scopeSummaryText(const S& s, int count, qint64 totalBytes, int hiddenCompleted);

enum class ShutdownTriggerState { countdown, armed, idle };
ShutdownTriggerState shutdownTriggerState(int remainingSeconds, bool armed);

// Proxy modes as stored under proxy_mode.
QString proxyModeLabel(const S& s, const QString& mode);

// A manual proxy URL as the popover shows it: without its password.
QString proxyUrlWithoutPassword(const QString& url);

struct ProxyModeRow {
    // "none", "system", "manual", "auto", or empty for the settings action.
    QString mode;
    QString label;
    QString detail;
    bool selected = false;
    bool enabled = true;
};

struct ProxyPopoverInput {
    QString mode;
    bool detecting = false;
    bool detected = false;
    QString systemSummary;
    // The manual proxy without its password; none when no manual proxy is configured.
    std::optional<QString> manual;
};

// The four mode rows and the action row, in order.
QList<ProxyModeRow> proxyModeRows(const S& s, const ProxyPopoverInput& in);

}  // namespace velmora
