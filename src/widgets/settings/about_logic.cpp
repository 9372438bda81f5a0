/*
 * Turns plain values into what the about page shows: a path or a date into text, and the update
 * service's state into a small struct. The functions work from their arguments and create no
 * widgets, so the page can call them again at each change and draw the result afresh. Unusable
 * input leads to a fallback value, not an error.
 */
#include "widgets/settings/about_logic.h"

#include "models/engine_error_text.h"
#include "widgets/kit/kit_style.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace velmora {

QString logArchiveName(const QDate& day) {
    return QStringLiteral("velmora_logs_") + day.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".zip");
}

QString withZipSuffix(const QString& path) {
    // The test is on case too: "a.ZIP" becomes "a.ZIP.zip".
    return path.endsWith(QStringLiteral(".zip")) ? path : path + QStringLiteral(".zip");
}

QString formatPublishDate(const QString& text) {
    if (text.isEmpty())
        return {};
    QDate date;
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // The pattern checks the shape only: "2025-13-40" matches, gives an invalid date, and so comes
    // back unchanged at the end.
    if (dateOnly.match(text).hasMatch()) {
        date = QDate::fromString(text, Qt::ISODate);
    } else {
        const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
        // A time without a zone keeps its own date. One with an offset is moved to UTC first:
        // "2025-11-03T01:00:00+08:00" gives 2025-11-02.
        if (time.isValid())
            date = time.timeSpec() == Qt::LocalTime ? time.date() : time.toUTC().date();
    }
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : text;
}

UpdateBlockView updateBlockView(const S& s, const UpdateService& updates) {
    UpdateBlockView view;
    auto status = [&view](std::optional<QColor> color, QString text) {
        view.hasStatus = true;
        view.statusColor = color;
        view.statusText = std::move(text);
    };
    switch (updates.status()) {
        case UpdateStatus::idle:
            view.actions = {UpdateAction::check};
            break;
        case UpdateStatus::checking:
            view.actions = {UpdateAction::checking};
            break;
        case UpdateStatus::upToDate:
            status(status_colors::green, s.upToDate());
            view.actions = {UpdateAction::check};
            break;
        case UpdateStatus::available:
            status(status_colors::amber, s.newVersionFound(updates.latestVersion()));
            view.actions = {UpdateAction::download, UpdateAction::recheck};
            break;
        case UpdateStatus::downloading:
            status(std::nullopt, s.downloadingUpdate());
            // The caller dereferences progress() on the strength of this flag, so it must stay
            // false while there is no value.
            view.showsProgress = updates.progress().has_value();
            break;
        case UpdateStatus::readyToInstall:
            status(status_colors::green, s.downloadComplete());
            view.actions = {UpdateAction::install};
            break;
        case UpdateStatus::error:
            status(status_colors::red, engineErrorText(updates.errorMessage(), s));
            view.actions = {UpdateAction::check};
            if (updates.canFallbackToTask())
                view.actions << UpdateAction::fallbackToTask;
            break;
    }
    return view;
}

double updateProgressFraction(const bindings::UpdateDownloadProgress& progress) {
    // Keeps a zero or negative total out of the division below.
    if (progress.total < 1)
        return 0;
    // Converting before dividing keeps the fraction: 50 of 200 gives 0.25. Should more bytes
    // arrive than announced, 120 of 100 still gives 1.
    return std::clamp(double(progress.downloaded) / double(progress.total), 0.0, 1.0);
}

}  // namespace velmora
