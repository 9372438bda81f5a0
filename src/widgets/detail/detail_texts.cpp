/*
 * Turns a task, its queue and the language strings into plain values for the detail panels: button
 * specs, formatted times, seeding texts and log rows. The functions keep no state and touch no
 * widget, so the same input gives the same output. For seeding, seedModeOf() classifies the four
 * limits, SeedLimitsForm::fromTask() turns them into editable text, and confirmSeedLimits() parses
 * that text back and gives limits when no field was refused. For the log, buildLogRows() merges
 * four event sources by time and places the created, completed and error rows around them.
 */
#include "widgets/detail/detail_texts.h"

#include "bindings/message_codes.h"
#include "models/engine_error_text.h"
#include "models/task_activity.h"
#include "widgets/common/task_proxy_selector.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Pads to at least two digits with zeros: 7 becomes "07", while 123 stays "123".
QString two(qint64 n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

}  // namespace

PrimaryButtonSpec primaryButtonFor(TaskStatus status, const S& s) {
    using Press = PrimaryButtonSpec::Press;
    // There is no default branch: the three states that break out share the pause button below the
    // switch.
    switch (status) {
        case TaskStatus::completed:
            return {};
        case TaskStatus::canceled:
            return {true, QString(), false, Press::none};
        case TaskStatus::paused:
        case TaskStatus::error:
            return {true, s.resume(), false, Press::resume};
        // The button spins here but still takes a press, which pauses the task.
        case TaskStatus::resuming:
            return {true, s.resumingClickPause(), true, Press::pause};
        case TaskStatus::pending:
        case TaskStatus::downloading:
        case TaskStatus::preparing:
            break;
    }
    return {true, s.pause(), false, Press::pause};
}

QString formatElapsed(qint64 ms, const S& s) {
    // Integer division drops the part of a second, so 59999 ms still reads as 59 seconds; a
    // negative time counts as 0.
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    const qint64 minutes = seconds / 60;
    if (minutes < 1)
        return s.durationSeconds(QString::number(seconds));
    // The minutes run on past 60 and the rest is padded: 4503000 ms is 4503 seconds, so 75 minutes
    // and "03".
    return s.durationMinutes(QString::number(minutes), two(seconds % 60));
}

QString formatDateMinutes(const QDateTime& time) {
    // The conversion comes before the split into fields, because near midnight the local day,
    // month or year can differ from the stored one.
    const QDateTime t = time.toLocalTime();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(t.date().year())
        .arg(two(t.date().month()), two(t.date().day()), two(t.time().hour()),
             two(t.time().minute()));
}

QString formatDateTime(const QDateTime& time) {
    // Both halves convert the same moment to local time, so the seconds belong to the minute
    // printed before them.
    return formatDateMinutes(time) + QLatin1Char(':') + two(time.toLocalTime().time().second());
}

QString detailQueueLabel(const S& s, const DownloadController& controller, const QString& queueId) {
    if (queueId.isEmpty())
        return s.ungroupedTasks();
    if (const auto queue = controller.queueById(queueId))
        return queueDisplayName(s, *queue);
    // The controller does not know this queue, so its id is shown instead of a name.
    return queueId;
}

QString queueLimitsNote(const S& s, const DownloadController& controller,
                        const DownloadTask& task) {
    if (task.protocolLabel() != u"ED2K")
        return {};
    const auto queue = controller.queueById(task.queueId());
    // One limit above zero is enough for the note; an unknown queue or two limits of zero or less
    // give an empty text.
    if (!queue || (queue->speedLimit <= 0 && queue->uploadLimit <= 0))
        return {};
    return s.detailQueueEd2kLimits();
}

QString proxyChoiceText(const S& s, const QString& proxyUrl) {
    if (proxyUrl.isEmpty())
        return s.detailFollowGlobal();
    // The two fixed choices are compared exactly and must be caught before the fallback, which
    // treats the text as a real proxy address.
    if (proxyUrl == QLatin1String("direct://"))
        return s.taskProxyRouteDirect();
    if (proxyUrl == QLatin1String("system://"))
        return s.taskProxyChoiceSystem();
    return proxyUrlForDisplay(proxyUrl);
}

bool isOpenableWebLink(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// ---- seeding ------------------------------------------------------------------------------------

SeedMode seedModeOf(qint64 ratio, qint64 postRatio, qint64 time, qint64 inactive) {
    // A shared mode needs the same marker in all four limits. Three unlimited limits and one that
    // follows the global setting already count as custom.
    const auto all = [&](qint64 v) {
        return ratio == v && postRatio == v && time == v && inactive == v;
    };
    if (all(bindings::kSeedLimitFollowGlobal))
        return SeedMode::global;
    if (all(bindings::kSeedLimitUnlimited))
        return SeedMode::unlimited;
    return SeedMode::custom;
}

QString seedModeText(const S& s, SeedMode mode) {
    switch (mode) {
        case SeedMode::unlimited:
            return s.btSeedLimitsModeUnlimited();
        case SeedMode::custom:
            return s.btSeedLimitsModeCustom();
        case SeedMode::global:
            break;
    }
    return s.btSeedLimitsModeGlobal();
}

QString seedLimitsValue(const S& s, const DownloadTask& task) {
    QString text = seedModeText(
        s, seedModeOf(task.seedRatioLimitMilli(), task.seedPostRatioLimitMilli(),
                      task.seedTimeLimitMinutes(), task.seedInactiveTimeLimitMinutes()));
    // The upload limit plays no part in the mode, so it is added after any of the three mode
    // texts.
    if (task.seedUploadLimitBps() > 0)
        text += QStringLiteral(" · ↑ ") + DownloadTask::formatBytes(task.seedUploadLimitBps()) +
                QStringLiteral("/s");
    return text;
}

QString seedRatioText(qint64 uploaded, qint64 downloaded) {
    if (downloaded <= 0)
        return QStringLiteral("0.00");
    // The casts come before the division, since whole numbers would drop the fraction: 1500 over
    // 1000 gives "1.50", not "1.00".
    return QString::number(double(uploaded) / double(downloaded), 'f', 2);
}

QString ratioText(qint64 milli) {
    QString text = QString::number(double(milli) / 1000.0, 'g', QLocale::FloatingPointShortest);
    // The shortest form of 1000 thousandths is "1", which gets ".0". A text with an exponent is
    // left as it is, because ".0" after the exponent would make it unreadable to
    // parseRatioMilli().
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

SeedLimitsForm SeedLimitsForm::fromTask(const DownloadTask& task) {
    SeedLimitsForm form;
    // The order must match the Field enum, because the loop below uses one index for both this
    // array and the form. The loop stops before `upload`, which is switched on by a value above
    // zero instead.
    const qint64 limits[] = {task.seedRatioLimitMilli(), task.seedPostRatioLimitMilli(),
                             task.seedTimeLimitMinutes(), task.seedInactiveTimeLimitMinutes()};
    form.mode = seedModeOf(limits[0], limits[1], limits[2], limits[3]);
    for (int i = 0; i < upload; ++i)
        form.enabled[i] = limits[i] >= 0;
    // A limit that is off gets a starting number instead of its marker value: "1.0" for both
    // ratios, 4320 and 30 minutes for the times.
    form.text[ratio] = ratioText(form.enabled[ratio] ? limits[ratio] : 1000);
    form.text[postRatio] = ratioText(form.enabled[postRatio] ? limits[postRatio] : 1000);
    form.text[time] = QString::number(form.enabled[time] ? limits[time] : 4320);
    form.text[inactive] = QString::number(form.enabled[inactive] ? limits[inactive] : 30);
    form.enabled[upload] = task.seedUploadLimitBps() > 0;
    // The form counts in units of 1024 bytes per second, so the starting value 524288 shows as
    // "512"; confirmSeedLimits() multiplies by 1024 on the way back.
    form.text[upload] =
        QString::number((form.enabled[upload] ? task.seedUploadLimitBps() : 524288) / 1024);
    return form;
}

std::optional<qint64> parseRatioMilli(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 9e12)
        return std::nullopt;
    return qint64(std::round(value * 1000.0));
}

std::optional<qint64> parseWholeNumber(const QString& text) {
    bool ok = false;
    // An empty text, a decimal such as "1.5" and a number too large for 64 bits clear `ok`.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

SeedLimitsOutcome confirmSeedLimits(const SeedLimitsForm& form) {
    using F = SeedLimitsForm;
    SeedLimitsOutcome out;
    TaskSeedLimits limits;
    // A field that is switched off yields `off` without its text being read. A refused text is
    // recorded in `out.invalid` and also yields `off`, but that value goes nowhere, since one
    // refused field holds back the whole result.
    const auto read = [&](F::Field field, qint64 scale, qint64 off) -> qint64 {
        if (!form.enabled[field])
            return off;
        const auto value = field == F::ratio || field == F::postRatio
                               ? parseRatioMilli(form.text[field])
                               : parseWholeNumber(form.text[field]);
        if (!value) {
            out.invalid << field;
            return off;
        }
        return *value * scale;
    };
    const bool custom = form.mode == SeedMode::custom;
    // The one value that the four limits take outside custom mode.
    const qint64 fixed = form.mode == SeedMode::global ? bindings::kSeedLimitFollowGlobal
                                                       : bindings::kSeedLimitUnlimited;
    // read() runs in custom mode alone, so bad text left in these four fields cannot block a
    // global or unlimited choice.
    limits.seedRatioLimitMilli = custom ? read(F::ratio, 1, bindings::kSeedLimitUnlimited) : fixed;
    limits.seedPostRatioLimitMilli =
        custom ? read(F::postRatio, 1, bindings::kSeedLimitUnlimited) : fixed;
    limits.seedTimeLimitMinutes = custom ? read(F::time, 1, bindings::kSeedLimitUnlimited) : fixed;
    limits.seedInactiveTimeLimitMinutes =
        custom ? read(F::inactive, 1, bindings::kSeedLimitUnlimited) : fixed;
    // This field is read in each mode, as the upload limit does not depend on it: "512" becomes
    // 524288 bytes per second.
    limits.seedUploadLimitBps = read(F::upload, 1024, bindings::kSeedUploadUnlimited);
    // All or nothing: a caller gets complete limits or the list of refused fields, not a partial
    // set.
    if (out.invalid.isEmpty())
        out.limits = limits;
    return out;
}

// ---- activity log -------------------------------------------------------------------------------

QString cdnOriginLabel(const S& s, const QString& origin) {
    if (origin == QLatin1String("sys"))
        return s.detailCdnOriginSys();
    // The four characters of the prefix are cut, and the rest goes into the label. An origin that
    // matches no case is shown unchanged.
    if (origin.startsWith(QLatin1String("doh:")))
        return s.detailCdnOriginDoh(origin.mid(4));
    if (origin.startsWith(QLatin1String("ecs:")))
        return s.detailCdnOriginEcs(origin.mid(4));
    return origin;
}

// Builds a heading line and, for the kinds with nodes, one indented line per node. An unknown kind
// adds no line, so the result is empty and buildLogRows() leaves the event out.
QString cdnEventText(const S& s, const CdnEventData& e) {
    const QString indent = QStringLiteral("  ");
    const auto nodeIp = [&](const QString& ip) {
        return ip == QLatin1String("SYS") ? s.detailCdnNodeSys() : ip;
    };
    QStringList lines;
    if (e.kind == QLatin1String("pool")) {
        lines << s.detailLogCdnPool(e.host, e.nodes.size());
        lines << indent + s.detailLogCdnPoolStats(e.candidates, e.alive, e.cap) +
                     (e.autoCap ? s.detailCdnAutoSuffix() : QString());
        for (const bindings::CdnNodeDetail& n : e.nodes) {
            QString line = indent + n.ip + QStringLiteral(" · ") + cdnOriginLabel(s, n.origin);
            if (n.speed > 0)
                line +=
                    QStringLiteral(" · ") + s.detailCdnPrior(DownloadTask::formatBytes(n.speed));
            lines << line;
        }
    } else if (e.kind == QLatin1String("kick")) {
        // A reason other than these two reads as a failure, and `candidates` then supplies the
        // number in its text.
        const QString reason = e.reason == QLatin1String("validator") ? s.detailCdnKickValidator()
                               : e.reason == QLatin1String("build")
                                   ? s.detailCdnKickBuild()
                                   : s.detailCdnKickFail(e.candidates);
        lines << s.detailLogCdnKick(e.ip, reason);
    } else if (e.kind == QLatin1String("breaker")) {
        lines << s.detailLogCdnBreaker(e.host);
    } else if (e.kind == QLatin1String("fallback")) {
        lines << (e.reason == QLatin1String("few")
                      ? s.detailLogCdnFallbackFew(e.candidates, e.alive)
                      : s.detailLogCdnFallbackError());
    } else if (e.kind == QLatin1String("leases")) {
        lines << s.detailLogCdnLeases(e.host);
        for (const bindings::CdnNodeDetail& n : e.nodes) {
            QString line = indent + s.detailLogCdnLeasesNode(nodeIp(n.ip), n.leaseCount);
            if (n.bytes > 0)
                line += QStringLiteral(" · ") + DownloadTask::formatBytes(n.bytes);
            lines << line;
        }
    } else if (e.kind == QLatin1String("summary")) {
        lines << s.detailLogCdnSummary(e.host);
        for (const bindings::CdnNodeDetail& n : e.nodes)
            lines << indent + s.detailLogCdnSummaryNode(nodeIp(n.ip),
                                                        DownloadTask::formatBytes(n.bytes),
                                                        DownloadTask::formatBytes(n.speed));
    }
    return lines.join(QLatin1Char('\n'));
}

QList<LogRow> buildLogRows(const S& s, const DownloadTask& task) {
    struct Entry {
        QDateTime time;
        int seq;
        QString text;
        bool isError = false;
    };
    // `seq` numbers the entries in the order they are added and decides between equal times:
    // splits first, then CDN events, routes and activity.
    QList<Entry> entries;
    int seq = 0;
    for (const SplitEventData& split : task.recentSplits()) {
        const QString kind = split.proactive ? s.detailSplitProactive() : s.detailSplitReactive();
        // Indexes count from 0 but are shown from 1. The end byte is included in the range, so
        // 1000 to 1999 is 1000 bytes.
        entries.append(
            {split.receivedAt, seq++,
             s.detailLogSplit(split.parentIndex + 1, split.childIndex + 1,
                              DownloadTask::formatBytes(split.childEnd - split.childStart + 1),
                              kind)});
    }
    for (const CdnEventData& event : task.cdnEvents()) {
        const QString text = cdnEventText(s, event);
        if (!text.isEmpty())
            entries.append({event.receivedAt, seq++, text});
    }
    for (const RouteEventData& route : task.routeEvents())
        entries.append({route.receivedAt, seq++, s.detailLogRoute(s.taskRouteLabel(route.route))});
    // What the client saw happen. The failure the task is in now has its own row at the end.
    const QList<ActivityEventData>& activity = task.activity();
    for (qsizetype i = 0; i < activity.size(); ++i) {
        const ActivityEventData& e = activity[i];
        const bool failed = e.kind == ActivityKind::failed;
        // Just the last activity can be dropped here, and only if its text equals the task's
        // present error. Earlier failures stay in the log as history.
        if (failed && i == activity.size() - 1 && task.status() == TaskStatus::error &&
            e.detail == task.errorMessage()) {
            continue;
        }
        entries.append({e.receivedAt, seq++, activityText(e, s), failed});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time < b.time : a.seq < b.seq;
    });

    QList<LogRow> rows;
    // This row is added after the sort, so it stays on top even if an event carries an earlier
    // time.
    rows.append({task.createdAt(), s.detailLogCreated()});
    for (const Entry& e : entries)
        rows.append({e.time, e.text, e.isError});
    if (task.completedAt())
        rows.append({*task.completedAt(), s.detailLogCompleted()});
    // The present error has no time of its own and closes the list.
    if (task.status() == TaskStatus::error && !task.errorMessage().isEmpty())
        rows.append(
            {std::nullopt, s.detailLogFailed(engineErrorText(task.errorMessage(), s)), true});
    return rows;
}

}  // namespace velmora
