// The header search without the field: building the result list for a query and moving the
// highlight with the arrow keys.
#pragma once

#include "models/download_task.h"
#include "models/queue_group_values.h"
#include "models/screen_links.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

enum class SearchResultType { task, settings };

struct SearchResult {
    SearchResultType type = SearchResultType::task;
    QString title;
    QString subtitle;
    QString icon;
    std::optional<QString> taskId;
    std::optional<QString> groupId;
    std::optional<SettingsSearchEntry> settingsItem;
};

constexpr int kSearchTaskLimit = 5;
constexpr int kSearchTaskAndGroupLimit = 8;

struct SearchSources {
    QList<DownloadTask> tasks;
    QList<DownloadGroup> groups;
    QList<SettingsSearchEntry> settings;
    // The icon name of a file extension.
    std::function<QString(const QString& extension)> fileIcon;
};

// The query as the field's text is read: trimmed and lower-cased.
QString normalizeSearchQuery(const QString& text);

// Tasks (at most 5) by file name or link, then groups by name until 8 results, then every
// matching setting; each in its source order. `query` is already normalised and not empty.
QList<SearchResult> searchAll(const QString& query, const S& s, const SearchSources& sources);

// The highlight after an arrow key over `count` results, wrapping at both ends.
int moveSearchHighlight(int highlight, int count, int delta);

}  // namespace velmora
