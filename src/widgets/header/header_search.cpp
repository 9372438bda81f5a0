/*
 * Gathers the tasks, groups and settings that match one normalised query into a single list. The
 * order carries the limits: tasks come first, groups take what is left of the shared limit, and
 * settings follow without one. The highlight is a plain index into such a list, with -1 for none.
 */
#include "widgets/header/header_search.h"

namespace velmora {

namespace {

// Only the field is lower-cased here, so the query has to arrive in lower case: "pdf" finds
// "Report.PDF", "PDF" finds nothing.
bool containsQuery(const QString& field, const QString& query) {
    return field.toLower().contains(query);
}

}  // namespace

QString normalizeSearchQuery(const QString& text) {
    return text.trimmed().toLower();
}

QList<SearchResult> searchAll(const QString& query, const S& s, const SearchSources& sources) {
    QList<SearchResult> results;
    for (const DownloadTask& task : sources.tasks) {
        if (results.size() >= kSearchTaskLimit)
            break;
        if (!containsQuery(task.fileName(), query) && !containsQuery(task.url(), query))
            continue;
        SearchResult r;
        r.title = task.fileName();
        r.subtitle = task.statusText() + QStringLiteral(" · ") +
                     (task.totalBytes() > 0 ? DownloadTask::formatBytes(task.totalBytes())
                                            : s.unknownSize());
        r.icon = sources.fileIcon ? sources.fileIcon(task.fileExtension()) : QString();
        r.taskId = task.id();
        results.append(r);
    }
    for (const DownloadGroup& group : sources.groups) {
        // Tasks already listed count too: after 5 tasks there is room for 3 groups, after 1 task
        // for 7.
        if (results.size() >= kSearchTaskAndGroupLimit)
            break;
        const QString name = group.displayName();
        if (!containsQuery(name, query))
            continue;
        // Counts over all source tasks, not just those that matched.
        qint64 members = 0;
        for (const DownloadTask& task : sources.tasks) {
            if (task.groupId() == group.id)
                ++members;
        }
        SearchResult r;
        r.title = name;
        r.subtitle = s.groupItemsCount(members);
        r.icon = QStringLiteral("layers");
        // The type stays at its default, task, so the set groupId is what marks a group result.
        r.groupId = group.id;
        results.append(r);
    }
    for (const SettingsSearchEntry& item : sources.settings) {
        bool match = containsQuery(item.title, query) || containsQuery(item.description, query);
        for (const QString& keyword : item.keywords) {
            if (match)
                break;
            match = containsQuery(keyword, query);
        }
        if (!match)
            continue;
        SearchResult r;
        r.type = SearchResultType::settings;
        r.title = item.title;
        r.subtitle = s.settingsSearchSubtitle(item.categoryLabel, item.description);
        r.icon = item.icon;
        r.settingsItem = item;
        results.append(r);
    }
    return results;
}

int moveSearchHighlight(int highlight, int count, int delta) {
    if (count <= 0)
        return -1;
    // The remainder keeps the sign of its left side, hence the added count: from 0 with delta -1
    // over 5 results, -1 + 5 gives 4.
    return ((highlight + delta) % count + count) % count;
}

}  // namespace velmora
