// What the task and group detail panels show, as plain values a test can check without pixels:
// the footer's primary button, the date, duration and elapsed formats, the queue name, the
// seeding figures and the seeding dialog's form, the activity log and the proxy text.
#pragma once

#include "i18n/s.h"
#include "models/download_controller.h"
#include "models/download_task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// ---- footer -------------------------------------------------------------------------------------

struct PrimaryButtonSpec {
    enum class Press { none, pause, resume };
    // No button at all (a completed task); `present` with an empty text keeps an empty slot.
    bool present = false;
    QString text;
    bool spinner = false;
    Press press = Press::none;
};
PrimaryButtonSpec primaryButtonFor(TaskStatus status, const S& s);

// ---- formats ------------------------------------------------------------------------------------

// "59s", "1m00s", "75m03s": no hour unit.
QString formatElapsed(qint64 ms, const S& s);
// "2024-03-07 09:05:00", local calendar fields.
QString formatDateTime(const QDateTime& time);
// "2024-03-07 09:05" for the group panel.
QString formatDateMinutes(const QDateTime& time);
// `ungroupedTasks` for an empty id, the queue's shown name, else the id itself.
QString detailQueueLabel(const S& s, const DownloadController& controller, const QString& queueId);
// For an eD2k task in a queue with speed limits: that those limits do not apply to it (the
// eD2k daemon has only the global ones). Empty otherwise.
QString queueLimitsNote(const S& s, const DownloadController& controller, const DownloadTask& task);
// The address of a proxy choice with a masked password, or the text of a fixed choice.
QString proxyChoiceText(const S& s, const QString& proxyUrl);
// Only http and https links leave the application through the system's opener.
bool isOpenableWebLink(const QString& link);

// ---- seeding ------------------------------------------------------------------------------------

enum class SeedMode { global, unlimited, custom };
SeedMode seedModeOf(qint64 ratio, qint64 postRatio, qint64 time, qint64 inactive);
QString seedModeText(const S& s, SeedMode mode);
// The limits row's value: the mode, then " · ↑ 512 KB/s" with an upload limit.
QString seedLimitsValue(const S& s, const DownloadTask& task);
// uploaded / downloaded with two decimals, "0.00" without downloaded bytes.
QString seedRatioText(qint64 uploaded, qint64 downloaded);
// Thousandths as the shortest decimal with a point: 1000 -> "1.0", 1234 -> "1.234".
QString ratioText(qint64 milli);

// The seeding dialog's values.
struct SeedLimitsForm {
    enum Field { ratio, postRatio, time, inactive, upload, fieldCount };
    SeedMode mode = SeedMode::global;
    bool enabled[fieldCount] = {};
    QString text[fieldCount];

    static SeedLimitsForm fromTask(const DownloadTask& task);
};

struct SeedLimitsOutcome {
    // Set when every enabled field that counts reads as a number of its kind.
    std::optional<TaskSeedLimits> limits;
    // The fields whose text was refused.
    QList<SeedLimitsForm::Field> invalid;
};
SeedLimitsOutcome confirmSeedLimits(const SeedLimitsForm& form);
// A ratio in thousandths (half away from zero), none for text that is no finite number >= 0.
std::optional<qint64> parseRatioMilli(const QString& text);
// A whole number >= 0, none otherwise.
std::optional<qint64> parseWholeNumber(const QString& text);

// ---- activity log -------------------------------------------------------------------------------

struct LogRow {
    std::optional<QDateTime> time;
    QString text;
    bool isError = false;
};
// The created row, the remembered events by time (list order among equal times), the completed
// row and the error row.
QList<LogRow> buildLogRows(const S& s, const DownloadTask& task);
// Empty for a kind the log does not list.
QString cdnEventText(const S& s, const CdnEventData& event);
QString cdnOriginLabel(const S& s, const QString& origin);

}  // namespace velmora
