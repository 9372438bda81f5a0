/*
 * Describes the optional columns of the task list, decides which of them fit and paints their
 * cells. One table, built on first use, holds each column's width, header and painter; the width
 * sums and the menu read from it. effectiveColumns turns the stored choice into an ordered list
 * without duplicates, and fitColumnsToWidth drops columns by priority when the list is too narrow.
 * The column menu changes only the stored choice, through ViewPrefsStore, and a toggle there has
 * to pass tryToggleColumn first.
 */
#include "widgets/task_list/task_columns.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_style.h"

#include <QPainter>
#include <QPointer>

#include <map>
#include <set>

namespace velmora {

namespace {

// Status text is measured and drawn in separate functions at this one size; if they differed, it
// would be cut short or sit off centre.
constexpr double kCellFontPx = 12;

bool isRunningStatus(TaskStatus s) {
    return s == TaskStatus::downloading || s == TaskStatus::preparing || s == TaskStatus::resuming;
}

void centredText(QPainter& p, const QRectF& r, const QString& text, const QColor& color,
                 const TaskCellContext& c, double px = kCellFontPx) {
    drawElidedText(p, r.adjusted(4, 0, -4, 0), text, kitFont(c.device, px), color, Qt::AlignCenter);
}

void paintProgressCell(QPainter& p, const QRectF& rect, const DownloadTask& t,
                       const TaskCellContext& c) {
    const QRectF r = rect.adjusted(0, 0, -12, 0);
    // A live recording, or a running task without a total, has no fraction to show, so its track
    // stays empty. A task that is not running shows a percentage even without a total.
    const bool unknown =
        t.isLiveRecording() || (t.totalBytes() <= 0 && isRunningStatus(t.status()));
    const QString text = t.isLiveRecording() ? t.recordingText()
                         : unknown           ? QStringLiteral("—")
                                   : QString::number(t.progress() * 100, 'f', 1) + QLatin1Char('%');
    const QFont font = kitFont(c.device, kCellFontPx);
    const double textW = QFontMetricsF(font, c.device).horizontalAdvance(text);
    const QRectF bar(r.left(), r.center().y() - 1.5, std::max(0.0, r.width() - 8 - textW), 3);
    paintRoundedRect(p, bar, 2, progressTrackColor(c.kit.colors, c.onSelection));
    if (!unknown) {
        const double fraction = std::clamp(t.progress(), 0.0, 1.0);
        if (fraction > 0)
            paintRoundedRect(p, QRectF(bar.left(), bar.top(), bar.width() * fraction, 3), 2,
                             taskStatusColor(t.status(), c.kit.colors, t.fileMissing()));
    }
    drawElidedText(p, QRectF(bar.right() + 8, r.top(), textW + 1, r.height()), text, font,
                   c.kit.colors.textSecondary());
}

void paintSpeedCell(QPainter& p, const QRectF& rect, const DownloadTask& t,
                    const TaskCellContext& c) {
    // A BT task can receive and send at once, so it gets up to two lines, leaving out a direction
    // with no speed.
    if (t.protocolLabel() == QLatin1String("BT")) {
        QStringList lines;
        if (t.speed() > 0)
            lines << QStringLiteral("↓ ") + DownloadTask::formatBytes(t.speed()) +
                         QStringLiteral("/s");
        if (t.uploadSpeedBps() > 0)
            lines << QStringLiteral("↑ ") + DownloadTask::formatBytes(t.uploadSpeedBps()) +
                         QStringLiteral("/s");
        if (lines.isEmpty()) {
            centredText(p, rect, QStringLiteral("—"), c.kit.colors.textMuted(), c);
            return;
        }
        const QFont font = kitFont(c.device, 11);
        const double lh = QFontMetricsF(font, c.device).height();
        // Centres the block of lines: at a centre of 20 and a line height of 14, two lines start
        // at 6 and 20, a single one at 13.
        double y = rect.center().y() - lh * lines.size() / 2;
        for (const QString& line : lines) {
            drawElidedText(p, QRectF(rect.left() + 4, y, rect.width() - 8, lh), line, font,
                           status_colors::green, Qt::AlignRight | Qt::AlignVCenter);
            y += lh;
        }
        return;
    }
    centredText(
        p, rect, t.speedText(),
        t.status() == TaskStatus::downloading ? status_colors::green : c.kit.colors.textMuted(), c);
}

// With no controller, or a queue it does not know, the task's queue id is handed over in place of
// the queue.
QString queueCellText(const DownloadTask& t, const S& s) {
    if (t.queueId().isEmpty())
        return s.ungroupedTasks();
    if (DownloadController* controller = DownloadController::globalInstance()) {
        if (auto queue = controller->queueById(t.queueId()))
            return queueDisplayName(s, *queue);
    }
    return queueDisplayName(s, t.queueId(), t.queueId());
}

}  // namespace

QColor progressTrackColor(const AppColors& colors, bool onSelection) {
    return onSelection ? withAlphaF(colors.textMuted(), 0.35) : colors.surface3();
}

double statusCellTextWidth(const QString& text, double cellWidth, const QWidget* device) {
    // The icon and its gap take 14 px; a pixel each side keeps the text off the neighbours.
    const QFont font = kitFont(device, kCellFontPx);
    return std::min(QFontMetricsF(font, device).horizontalAdvance(text), cellWidth - 2 - 14);
}

namespace {

// Three cases, in an 80 px cell: a text of 50 px is centred together with its icon; one of 70 px
// exceeds the 64 px beside the icon but not the 78 px without it, so the icon goes; one of 90 px
// keeps the icon and is elided to 64 px.
void paintStatusCell(QPainter& p, const QRectF& rect, const DownloadTask& t,
                     const TaskCellContext& c) {
    const QColor color = taskStatusColor(t.status(), c.kit.colors, t.fileMissing());
    const QFont font = kitFont(c.device, kCellFontPx);
    const QString text = t.statusText();
    const double full = QFontMetricsF(font, c.device).horizontalAdvance(text);
    // A text that fits only without the icon ("Downloading") is shown whole, in the status
    // colour, rather than cut beside it.
    if (full > rect.width() - 2 - 14 && full <= rect.width() - 2) {
        drawElidedText(p, QRectF(rect.center().x() - full / 2, rect.top(), full + 1, rect.height()),
                       text, font, color);
        return;
    }
    const double textW = statusCellTextWidth(text, rect.width(), c.device);
    const double total = 11 + 3 + textW;
    double x = rect.center().x() - total / 2;
    taskStatusIcon(t.status()).paint(p, QRectF(x, rect.top(), 11, rect.height()), 11, color);
    x += 14;
    drawElidedText(p, QRectF(x, rect.top(), textW + 1, rect.height()), text, font, color);
}

// Every id in kAllTaskColumns needs an entry, as the menu looks each one up and a missing key
// makes taskColumnDef throw. Headers are functions of S, not strings, so the table can be built
// once and still follow a change of language. Only source and queue fill the fourth field, which
// gives the cell's text without painting it.
std::map<TaskColumnId, TaskColumnDef> makeColumns() {
    using Id = TaskColumnId;
    std::map<Id, TaskColumnDef> m;
    m[Id::progress] = {150, [](const S& s) { return s.colProgress(); }, paintProgressCell, {}};
    m[Id::size] = {
        80,
        [](const S& s) { return s.colSize(); },
        [](QPainter& p, const QRectF& r, const DownloadTask& t, const TaskCellContext& c) {
            centredText(p, r, t.sizeText(), c.kit.colors.textMuted(), c);
        },
        {}};
    m[Id::created] = {
        104,
        [](const S& s) { return s.colCreated(); },
        [](QPainter& p, const QRectF& r, const DownloadTask& t, const TaskCellContext& c) {
            centredText(p, r, formatWhen(t.createdAt(), c.s), c.kit.colors.textMuted(), c);
        },
        {}};
    m[Id::protocol] = {
        64,
        [](const S& s) { return s.colProtocol(); },
        [](QPainter& p, const QRectF& r, const DownloadTask& t, const TaskCellContext& c) {
            const QString label =
                t.siteKey() == QLatin1String("bt") ? QStringLiteral("BT") : t.protocolLabel();
            centredText(p, r, label, c.kit.colors.textMuted(), c);
        },
        {}};
    m[Id::source] = {
        148, [](const S& s) { return s.colSource(); },
        [](QPainter& p, const QRectF& r, const DownloadTask& t, const TaskCellContext& c) {
            centredText(p, r, t.siteLabel(), c.kit.colors.textSecondary(), c);
        },
        [](const DownloadTask& t, const S&) { return t.siteLabel(); }};
    m[Id::queue] = {
        88, [](const S& s) { return s.colQueue(); },
        [](QPainter& p, const QRectF& r, const DownloadTask& t, const TaskCellContext& c) {
            centredText(p, r, queueCellText(t, c.s), c.kit.colors.textSecondary(), c);
        },
        queueCellText};
    m[Id::speed] = {90, [](const S& s) { return s.colSpeed(); }, paintSpeedCell, {}};
    m[Id::eta] = {
        80,
        [](const S& s) { return s.colEta(); },
        [](QPainter& p, const QRectF& r, const DownloadTask& t, const TaskCellContext& c) {
            centredText(p, r, t.etaText(),
                        t.status() == TaskStatus::downloading ? c.kit.colors.textSecondary()
                                                              : c.kit.colors.textMuted(),
                        c);
        },
        {}};
    m[Id::status] = {80, [](const S& s) { return s.colStatus(); }, paintStatusCell, {}};
    return m;
}

}  // namespace

// The table is never changed after it is built, so the returned reference stays valid while the
// program runs.
const TaskColumnDef& taskColumnDef(TaskColumnId id) {
    static const std::map<TaskColumnId, TaskColumnDef> columns = makeColumns();
    return columns.at(id);
}

double columnsTotalWidth(const QList<TaskColumnId>& columns) {
    double w = 0;
    for (TaskColumnId id : columns)
        w += taskColumnDef(id).width;
    return w;
}

// Compact density shows size in place of progress; the set merges the two when both were chosen.
// The order comes from kAllTaskColumns, not from the order of choosing. `prefs` is left as it is,
// so progress returns once the density changes.
QList<TaskColumnId> effectiveColumns(const ViewPrefs& prefs) {
    std::set<TaskColumnId> chosen;
    for (TaskColumnId id : prefs.columns) {
        if (prefs.density == ViewDensity::compact && id == TaskColumnId::progress)
            chosen.insert(TaskColumnId::size);
        else
            chosen.insert(id);
    }
    QList<TaskColumnId> out;
    for (TaskColumnId id : kAllTaskColumns) {
        if (chosen.contains(id))
            out.append(id);
    }
    return out;
}

// Columns go in the fixed order below until the rest fits beside the file name. Progress, speed,
// eta and status need 150 + 90 + 80 + 80 = 400 px: with a budget of 330, eta goes first and the
// remaining 320 fit.
QList<TaskColumnId> fitColumnsToWidth(const QList<TaskColumnId>& columns, double listWidth) {
    const double budget = listWidth - kFileNameReserve;
    if (columnsTotalWidth(columns) <= budget)
        return columns;
    QList<TaskColumnId> working = columns;
    using Id = TaskColumnId;
    for (Id id : {Id::source, Id::queue, Id::protocol, Id::created, Id::size, Id::eta, Id::speed,
                  Id::status, Id::progress}) {
        // The last column stays even when it is wider than the budget.
        if (working.size() < 2)
            break;
        if (working.removeAll(id) > 0 && columnsTotalWidth(working) <= budget)
            break;
    }
    QList<TaskColumnId> out;
    for (Id id : columns) {
        if (working.contains(id))
            out.append(id);
    }
    return out;
}

// Only judges the toggle and changes nothing: a text is the reason for refusing, no value means go
// ahead. Adding needs room for the new column, so 400 px of columns plus created (104) require a
// budget of 504. Removing is checked only against leaving no column, which keeps it possible when
// the list has become too narrow.
std::optional<QString> tryToggleColumn(const QList<TaskColumnId>& chosen, const S& s,
                                       TaskColumnId id, double listWidth) {
    if (!chosen.contains(id)) {
        if (columnsTotalWidth(chosen) + taskColumnDef(id).width > listWidth - kFileNameReserve)
            return s.viewColumnsBudgetExceeded();
        return std::nullopt;
    }
    if (chosen.size() <= 1)
        return s.viewColumnsAtLeastOne();
    return std::nullopt;
}

// `fileMissing` matters only for completed tasks. The switch has no default, which lets a compiler
// warn about a status added later; the last return covers values outside the enum.
QColor taskStatusColor(TaskStatus status, const AppColors& colors, bool fileMissing) {
    switch (status) {
        case TaskStatus::pending:
        case TaskStatus::downloading:
        case TaskStatus::resuming:
        case TaskStatus::preparing:
            return colors.accent();
        case TaskStatus::paused:
            return status_colors::amber;
        case TaskStatus::completed:
            return fileMissing ? status_colors::amber : status_colors::green;
        case TaskStatus::error:
            return status_colors::red;
        case TaskStatus::canceled:
            return colors.textMuted();
    }
    return colors.textMuted();
}

Icon taskStatusIcon(TaskStatus status) {
    switch (status) {
        case TaskStatus::downloading:
        case TaskStatus::preparing:
        case TaskStatus::resuming:
            return Icon("arrowDown");
        case TaskStatus::pending:
            return Icon("clock");
        case TaskStatus::paused:
            return Icon("pause");
        case TaskStatus::error:
            return Icon("circleAlert");
        case TaskStatus::completed:
            return Icon("circleCheck");
        case TaskStatus::canceled:
            return Icon("ban");
    }
    return {};
}

QString formatWhen(const QDateTime& time, const S& s) {
    return formatWhen(time, s, Clock::instance().now());
}

QString formatWhen(const QDateTime& time, const S& s, const QDateTime& now) {
    const QDateTime local = time.toLocalTime();
    const QString hm = local.toString(QStringLiteral("HH:mm"));
    // Counts calendar days in local time, not spans of 24 hours: 23:50 seen at 00:10 is
    // "yesterday" after only 20 minutes. A time later than `now` gives 0 or less and reads as
    // today.
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    if (days < 1)
        return s.today() + QLatin1Char(' ') + hm;
    if (days == 1)
        return s.yesterday() + QLatin1Char(' ') + hm;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void showTaskColumnMenu(QWidget* context, const QPoint& globalPosition, ViewPrefsStore& store,
                        const QString& tabKey, double listWidth) {
    if (!context)
        return;
    const ViewPrefs prefs = store.resolve(tabKey);
    const S s = LocaleScope::of(context);
    const KitContext k = KitContext::of(context);
    // The menu actions run later, when the widget or the store may be gone; these pointers then
    // turn null and the actions do nothing.
    QPointer<QWidget> ctx(context);
    QPointer<ViewPrefsStore> st(&store);
    QList<ContextMenuItem> items;
    for (TaskColumnId id : kAllTaskColumns) {
        const bool chosen = prefs.columns.contains(id);
        QString label = taskColumnDef(id).header(s);
        // Tells the user why ticking progress shows no bar column here: effectiveColumns swaps it
        // for size.
        if (id == TaskColumnId::progress && prefs.density == ViewDensity::compact)
            label += QStringLiteral(" (") + s.viewColumnHintCompactRow() + QLatin1Char(')');
        items.append({Icon(chosen ? "squareCheck" : "square"), label,
                      chosen ? k.colors.accent() : k.colors.textPrimary(),
                      [ctx, st, tabKey, id, globalPosition, listWidth] {
                          if (!ctx || !st)
                              return;
                          // Read again at the click, because `prefs` is only the state the menu
                          // was drawn from.
                          const ViewPrefs current = st->resolve(tabKey);
                          if (auto refusal = tryToggleColumn(current.columns, LocaleScope::of(ctx),
                                                             id, listWidth)) {
                              // Without a toast host the refusal passes silently.
                              if (auto* toasts = VelmSonner::find(ctx))
                                  toasts->show({*refusal, {}, ToastVariant::destructive, 2000});
                          } else {
                              // The edit starts from the preferences the store passes in.
                              // Appending at the end is enough, as effectiveColumns sets the
                              // display order.
                              st->update(tabKey, [id](const ViewPrefs& p) {
                                  QList<TaskColumnId> columns = p.columns;
                                  if (columns.contains(id))
                                      columns.removeAll(id);
                                  else
                                      columns.append(id);
                                  return p.copyWith({.columns = columns});
                              });
                          }
                          // Opens the menu again at the same place, after a refusal too, so that
                          // several columns can be toggled in a row with up-to-date check marks.
                          // `listWidth` remains the one from the first opening.
                          showTaskColumnMenu(ctx, globalPosition, *st, tabKey, listWidth);
                      }});
    }
    // Resetting skips the width check of tryToggleColumn and does not reopen the menu. It needs
    // only the store, so it works even if the widget is gone.
    items.append(
        {Icon("rotateCcw"), s.viewColumnsResetAction(), k.colors.textPrimary(), [st, tabKey] {
             if (st)
                 st->update(tabKey, [](const ViewPrefs& p) {
                     return p.copyWith({.columns = QList<TaskColumnId>{
                                            TaskColumnId::progress, TaskColumnId::speed,
                                            TaskColumnId::eta, TaskColumnId::status}});
                 });
         }});
    showContextMenu(context, globalPosition, items, {8}, 230);
}

}  // namespace velmora
