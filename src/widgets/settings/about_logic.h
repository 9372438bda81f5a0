// The about settings' rules that need no widget: the log archive's name, the ".zip" rule, the
// publication date's text, and what the update block shows for each update state.
#pragma once

#include "i18n/s.h"
#include "services/update_service.h"

#include <QColor>
#include <QDate>
#include <QString>

#include <optional>

namespace velmora {

// "velmora_logs_20260209.zip".
QString logArchiveName(const QDate& day);
// The path with ".zip" appended unless it ends in ".zip" (exactly, lower case).
QString withZipSuffix(const QString& path);

// "2025-11-03" for an ISO 8601 date or date-time (UTC for a text with a zone); other texts
// unchanged.
QString formatPublishDate(const QString& text);

// What the update block shows for a state: the status line (none for idle and checking) and the
// buttons, left to right.
enum class UpdateAction { check, checking, download, recheck, install, fallbackToTask };
struct UpdateBlockView {
    std::optional<QColor> statusColor;  // none: the accent colour
    QString statusText;
    bool hasStatus = false;
    QList<UpdateAction> actions;
    bool showsProgress = false;
};
UpdateBlockView updateBlockView(const S& s, const UpdateService& updates);

// The download's done part, 0..1; 0 while the total is unknown.
double updateProgressFraction(const bindings::UpdateDownloadProgress& progress);

}  // namespace velmora
