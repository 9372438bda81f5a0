/*
 * Turns limits, totals, the shutdown countdown and the proxy state into the texts and rows the
 * status strip shows, and reads typed field text back into numbers. The functions keep no state of
 * their own. Limits are formatted from bytes per second but parsed as KB/s, so the two directions
 * differ by a factor of 1024.
 */
#include "widgets/status_bar/status_bar_logic.h"

#include "base/number_text.h"
#include "models/download_task.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace velmora {

const std::array<SpeedLimitPreset, 5> kSpeedLimitPresets = {{
    {128, "128 KB/s"},
    {512, "512 KB/s"},
    {1024, "1 MB/s"},
    {2048, "2 MB/s"},
    {5120, "5 MB/s"},
}};

const std::array<int, 5> kShutdownDelayPresets = {0, 1, 5, 10, 30};

// The switch to MB/s comes at exactly 1048576. Wholeness is tested on the unrounded quotient:
// 2097152 gives "2 MB/s" and 1572864 gives "1.5 MB/s".
QString formatSpeedLimit(qint64 bytesPerSecond) {
    constexpr qint64 kMiB = 1048576;
    if (bytesPerSecond < kMiB) {
        return QString::number(std::llround(static_cast<double>(bytesPerSecond) / 1024.0)) +
               QStringLiteral(" KB/s");
    }
    const double mb = static_cast<double>(bytesPerSecond) / static_cast<double>(kMiB);
    const QString number = mb == std::floor(mb) ? QString::number(static_cast<qint64>(mb))
                                                : QString::number(mb, 'f', 1);
    return number + QStringLiteral(" MB/s");
}

// A lone upload limit keeps its arrow while a lone download limit has none, so a bare speed means
// download. With 524288 down and 1048576 up the label is "↓512 KB/s · ↑1 MB/s".
QString speedLimitLabel(const S& s, qint64 download, qint64 upload) {
    if (download > 0 && upload > 0) {
        return QStringLiteral("↓") + formatSpeedLimit(download) + QStringLiteral(" · ↑") +
               formatSpeedLimit(upload);
    }
    if (upload > 0)
        return QStringLiteral("↑") + formatSpeedLimit(upload);
    if (download > 0)
        return formatSpeedLimit(download);
    return s.statusSpeedLimitOff();
}

QString kbsText(qint64 bytesPerSecond) {
    if (bytesPerSecond <= 0)
        return {};
    return QString::number(std::llround(static_cast<double>(bytesPerSecond) / 1024.0));
}

qint64 parseKbsField(const QString& text) {
    return std::min(parseWholeSaturating(text).value_or(0), kMaxLimitKbs);
}

// Keeps "no number" apart from 0, unlike parseKbsField, because 0 is a real delay here and one of
// kShutdownDelayPresets.
std::optional<int> parseMinutesField(const QString& text) {
    const auto value = parseWholeSaturating(text);
    if (!value)
        return std::nullopt;
    // The service clamps the delay; keep the number in range of an int on the way there.
    return static_cast<int>(std::clamp<qint64>(*value, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}

qint64 scopeTotalBytes(const QList<ListSection>& sections) {
    qint64 total = 0;
    for (const ListSection& section : sections) {
        for (const ListEntity& entity : section.entities) {
            // A group's total already holds its members' bytes, so counting the member rows as
            // well would add them twice.
            if (entity.isTopLevel())
                total += entity.totalBytes();
        }
    }
    return total;
}

QString scopeSummaryText(const S& s, int count, qint64 totalBytes, int hiddenCompleted) {
    QString text = s.statusScopeSummary(count, DownloadTask::formatBytes(totalBytes));
    if (hiddenCompleted > 0)
        text += s.statusScopeHidden(hiddenCompleted);
    return text;
}

// A running countdown wins over `armed`. Zero seconds left still counts as running; only a
// negative value means there is none.
ShutdownTriggerState shutdownTriggerState(int remainingSeconds, bool armed) {
    if (remainingSeconds >= 0)
        return ShutdownTriggerState::countdown;
    return armed ? ShutdownTriggerState::armed : ShutdownTriggerState::idle;
}

QString proxyModeLabel(const S& s, const QString& mode) {
    if (mode == QLatin1String("system"))
        return s.proxyModeSystem();
    if (mode == QLatin1String("manual"))
        return s.proxyModeManual();
    if (mode == QLatin1String("auto"))
        return s.proxyModeAuto();
    return s.proxyModeNone();
}

QString proxyUrlWithoutPassword(const QString& url) {
    QUrl parsed(url);
    // Text that does not parse is dropped, not echoed, since it could still hold the password.
    if (!parsed.isValid())
        return {};
    parsed.setPassword(QString());
    return parsed.toString();
}

QList<ProxyModeRow> proxyModeRows(const S& s, const ProxyPopoverInput& in) {
    // Detection in progress hides an earlier summary, though the row stays enabled as long as
    // `detected` is set.
    const QString systemDetail = in.detecting  ? s.proxySystemDetecting()
                                 : in.detected ? in.systemSummary
                                               : s.proxySystemNotDetected();
    const bool anyProxy = in.detected || in.manual.has_value();
    QList<ProxyModeRow> rows;
    rows.append({QStringLiteral("none"), s.proxyModeNone(), {}, in.mode == u"none", true});
    rows.append({QStringLiteral("system"), s.proxyModeSystem(), systemDetail, in.mode == u"system",
                 in.detected});
    rows.append({QStringLiteral("manual"), s.proxyModeManual(),
                 in.manual ? *in.manual : s.proxyNotConfigured(), in.mode == u"manual",
                 in.manual.has_value()});
    // Either a detected or a manual proxy is enough to enable this row.
    rows.append({QStringLiteral("auto"), s.proxyModeAuto(),
                 anyProxy ? QString() : s.proxyNotConfigured(), in.mode == u"auto", anyProxy});
    rows.append({QString(), s.proxyConfigureInSettings(), {}, false, true});
    return rows;
}

}  // namespace velmora
