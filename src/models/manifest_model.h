// The pure rules behind the resolved-page browser: which files are visible, the folder tree
// of a flat file list, the rows of one folder, the breadcrumb, the extension chips, and the
// selection and options that end in one download group.
#pragma once

#include "bindings/codec.h"
#include "bindings/messages.h"
#include "models/file_category.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <variant>

namespace velmora {

using ManifestItems = QList<bindings::ManifestItemDto>;
using ManifestIdSet = QSet<QString>;
// Extension labels ("MP4", "FILE"); empty means no filter.
using ManifestExtFilter = QSet<QString>;

// The folder half of ManifestRow. Equality compares member by member, so two rows for the same
// folder that differ only in selectedCount are unequal.
struct ManifestDirRow {
    QString path;
    QStringList chain;
    int fileCount = 0;
    qint64 totalBytes = 0;
    // manifestCheckState is given the row and nothing else, so whatever separates unchecked,
    // checked and indeterminate has to be in these fields already.
    int selectedCount = 0;
    bool hasUnsizedFiles = false;
    bool operator==(const ManifestDirRow&) const = default;
};

// This type has no operator==, so a ManifestRow, being a variant over it, can't be compared with
// == either, although ManifestDirRow can.
struct ManifestFileRow {
    bindings::ManifestItemDto item;
    bool inSearch = false;
};

using ManifestRow = std::variant<ManifestDirRow, ManifestFileRow>;

struct ManifestRowsResult {
    // The folder the rows belong to, which may differ from the one asked for.
    // ManifestSelectState::setCwd stores this value, not its own argument.
    QString cwd;
    QList<ManifestRow> rows;
};

// ManifestSelectState::toggleSort flips between these two and goes to name from anything that
// isn't name, so a third key would need a change there.
enum class ManifestSortKey { name, size };
enum class ManifestCheckState { unchecked, checked, indeterminate };

struct ManifestExtChip {
    QString label;
    int count = 0;
    bool operator==(const ManifestExtChip&) const = default;
};

enum class ManifestCrumbKind { home, segment, ellipsis };

// The factories below fill this aggregate by position, so the order of its four fields must match
// their braces.
struct ManifestCrumbSegment {
    ManifestCrumbKind kind = ManifestCrumbKind::segment;
    QString label;
    QString path;
    bool isCurrent = false;
    bool operator==(const ManifestCrumbSegment&) const = default;

    // Label and path stay empty. An empty path is the root folder, the same value navigateUp tests
    // for.
    static ManifestCrumbSegment home(bool isCurrent) {
        return {ManifestCrumbKind::home, {}, {}, isCurrent};
    }
    static ManifestCrumbSegment segment(QString label, QString path, bool isCurrent) {
        return {ManifestCrumbKind::segment, std::move(label), std::move(path), isCurrent};
    }
    // The path is empty here just as it is for home, so code that reacts to a segment has to look
    // at kind before it navigates.
    static ManifestCrumbSegment ellipsis() {
        return {ManifestCrumbKind::ellipsis, QStringLiteral("\u22EF"), {}, false};
    }
};

struct ManifestBreadcrumbModel {
    bool searching = false;
    int resultCount = 0;
    bool canGoUp = false;
    QList<ManifestCrumbSegment> segments;
    QList<ManifestCrumbSegment> hidden;
};

ManifestCheckState manifestCheckState(const ManifestDirRow& row);
// Folder names of a manifest path: split at "/", empty pieces dropped.
QStringList manifestPathPieces(const QString& path);

QString manifestFileExtension(const QString& fileName);
QString manifestExtensionLabel(const QString& fileName);
bool manifestIsSearching(const QString& search);
bool manifestItemVisible(const bindings::ManifestItemDto& item, const ManifestExtFilter& filter,
                         const QString& search);
ManifestRowsResult manifestRowsAt(const QString& dirPath, const ManifestExtFilter& filter,
                                  const ManifestItems& items, const QString& search,
                                  const ManifestIdSet& selected, ManifestSortKey sortKey);
// Takes no search because navigateUp does nothing while a search is active.
QString manifestUpPath(const QString& dirPath, const ManifestExtFilter& filter,
                       const ManifestItems& items);
ManifestBreadcrumbModel buildManifestBreadcrumb(const QString& dirPath,
                                                const ManifestExtFilter& filter,
                                                const ManifestItems& items, const QString& search);
QList<ManifestExtChip> manifestTopExtensions(const ManifestItems& items);
qint64 manifestTotalSize(const ManifestItems& items);
FileCategory manifestItemCategory(const bindings::ManifestItemDto& item);
QString manifestSourceHost(const QString& url);

// ---- Selection, options and the group ------------------------------------------------------

struct ManifestSelectionStat {
    int count = 0;
    qint64 totalBytes = 0;
    int unsizedCount = 0;
    bool operator==(const ManifestSelectionStat&) const = default;
};

// A row as it is being edited: addHeaderRow appends one with both strings empty, and keys may
// repeat until manifestEffectiveHeaders turns the list into a map.
struct ManifestHeaderEntry {
    QString key;
    QString value;
};

// ManifestSelectState::advancedOptions fills this by position. Swapping the two neighbouring bools
// would still compile and would exchange their meaning.
struct ManifestAdvancedOptions {
    QString proxyUrl;
    bool ignoreTlsErrors = false;
    // While this is true, submit sends an empty user agent whatever userAgent holds.
    bool inheritUserAgent = true;
    QString userAgent;
    QString cookies;
    int segments = 0;
    QList<ManifestHeaderEntry> headers;
};

// Field for field, in order, the CreateTaskGroup that leaves for the engine.
struct ManifestGroupSubmission {
    QString sourceUrl;
    // The trimmed name from the edit field, or the manifest's own name when that is blank. It can
    // still be empty if both are.
    QString groupName;
    QString saveDir;
    QString queueId;
    qint32 segments = 0;
    QString cookies;
    QString referrer;
    QString userAgent;
    QString proxyUrl;
    bindings::TextMap extraHeaders;
    bool ignoreTlsErrors = false;
    bool startPaused = false;
    QList<bindings::GroupItemEntry> items;
};

// Returns a new set and leaves the argument alone. The state stores the result through
// setSelected, which also announces it.
ManifestIdSet manifestToggleFile(const ManifestIdSet& selection, const QString& id);
ManifestIdSet manifestDirFileIds(const QString& dirPath, const ManifestExtFilter& filter,
                                 const ManifestItems& items, const QString& search);
ManifestIdSet manifestToggleDirSubtree(const QString& dirPath, const ManifestExtFilter& filter,
                                       const ManifestItems& items, const QString& search,
                                       const ManifestIdSet& selection);
ManifestIdSet manifestSelectAllVisible(const ManifestItems& items, const ManifestExtFilter& filter,
                                       const QString& search);
// ManifestIdSet and ManifestExtFilter are the same QSet<QString>, so the compiler won't notice if
// selection and filter are swapped. The order here is selection first, then filter.
ManifestIdSet manifestInvertVisibleSelection(const ManifestItems& items,
                                             const ManifestIdSet& selection,
                                             const ManifestExtFilter& filter,
                                             const QString& search);
// No filter or search is passed, so the selection handed in may include files that the current
// view hides.
ManifestSelectionStat manifestSelectionStat(const ManifestItems& items,
                                            const ManifestIdSet& selection);
QString manifestDefaultGroupName(const QString& manifestName, const QString& sourceUrl);
bool manifestAdvancedOptionsDirty(const ManifestAdvancedOptions& options);
bindings::TextMap manifestEffectiveHeaders(const QList<ManifestHeaderEntry>& headers);
// Like the summary, this gets the whole selection: a file chosen first and filtered out later is
// still in the set that submit passes.
QList<bindings::GroupItemEntry> buildManifestGroupItems(const ManifestItems& items,
                                                        const ManifestIdSet& selection);

// A resolved page's names are outside input: file names pass safeTaskFileName, folder paths
// keep only plain folder names and the group name becomes one plain folder name.
QString manifestSafeFolderName(const QString& name);
QString manifestSafeRelPath(const QString& path);
bindings::CreateTaskGroup manifestCreateTaskGroup(const ManifestGroupSubmission& submission);

}  // namespace velmora
