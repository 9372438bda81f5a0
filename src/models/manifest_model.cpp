/*
 * Turns a flat list of manifest items into what a folder browser shows, and the chosen items into
 * a request for a task group. Folders exist only as path text on the items, so a tree of the
 * visible ones is built anew in each call that needs it. The extension filter and the search
 * decide what is visible, and the rows, the result count and the selection helpers share that one
 * test. No state is kept between calls: selections come in as sets of ids and go out as new sets.
 * Names and paths are rewritten for use on disk only in the last step, when the request is made.
 */
#include "models/manifest_model.h"

#include "models/download_options.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace velmora {

using bindings::GroupItemEntry;
using bindings::ManifestItemDto;

namespace {

// The folder tree of the visible items. Nodes live in one vector; children keep the order in
// which they were first seen.
struct DirTree {
    // `children` keeps the order and `childIndex` finds a name quickly, so both must be filled
    // together. `files` points into the caller's item list, which has to outlive the tree.
    struct Node {
        QList<QPair<QString, int>> children;
        QHash<QString, int> childIndex;
        QList<const ManifestItemDto*> files;
    };
    // Node 0 is the root and exists from the start, so a path without pieces leads to it.
    std::vector<Node> nodes{Node{}};

    int child(int node, const QString& name) const {
        return nodes[node].childIndex.value(name, -1);
    }
    int childOrAdd(int node, const QString& name) {
        const int existing = child(node, name);
        if (existing >= 0)
            return existing;
        // The parent is reached by index again after the push, since growing the vector may move
        // every node and leave an earlier reference dangling.
        const int index = static_cast<int>(nodes.size());
        nodes.push_back(Node{});
        nodes[node].children.append({name, index});
        nodes[node].childIndex.insert(name, index);
        return index;
    }
    // -1 when a piece of the path is missing.
    int nodeAt(const QString& path) const {
        int node = 0;
        for (const QString& piece : manifestPathPieces(path)) {
            node = child(node, piece);
            if (node < 0)
                return -1;
        }
        return node;
    }
};

// Only visible items add nodes, so a folder whose files are all filtered out is not in the tree.
DirTree buildVisibleDirTree(const ManifestItems& items, const ManifestExtFilter& filter,
                            const QString& search) {
    DirTree tree;
    // Many files share a folder: each raw path is walked once.
    QHash<QString, int> nodeOfPath;
    for (const ManifestItemDto& item : items) {
        if (!manifestItemVisible(item, filter, search))
            continue;
        // Keyed by the path as written: "a/b" and "a//b" are walked separately but end at the same
        // node.
        auto known = nodeOfPath.constFind(item.path);
        if (known == nodeOfPath.cend()) {
            int node = 0;
            for (const QString& piece : manifestPathPieces(item.path))
                node = tree.childOrAdd(node, piece);
            known = nodeOfPath.insert(item.path, node);
        }
        tree.nodes[*known].files.append(&item);
    }
    return tree;
}

// Adds the files of the node and of all folders below it onto `row`, whose counts must start at
// zero.
void addDirStat(const DirTree& tree, int node, const ManifestIdSet& selected, ManifestDirRow& row) {
    for (const ManifestItemDto* item : tree.nodes[node].files) {
        ++row.fileCount;
        // A size of 0 counts as not known, so it is flagged instead of being shown as an empty
        // file.
        if (item->size != 0)
            row.totalBytes += item->size;
        else
            row.hasUnsizedFiles = true;
        if (selected.contains(item->id))
            ++row.selectedCount;
    }
    for (const auto& [name, child] : tree.nodes[node].children)
        addDirStat(tree, child, selected, row);
}

// Puts items without a size below all that have a positive one, so they come last when sorted by
// size.
qint64 sizeRank(const ManifestItemDto& item) {
    return item.size != 0 ? item.size : -1;
}

// Names go by character code, so "B" comes before "a"; sizes go from largest to smallest. The sort
// is not stable, so items that compare equal have no fixed order.
void sortFiles(QList<const ManifestItemDto*>& files, ManifestSortKey key) {
    if (key == ManifestSortKey::name) {
        std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) {
            return QString::compare(a->name, b->name, Qt::CaseSensitive) < 0;
        });
    } else {
        std::sort(files.begin(), files.end(),
                  [](const auto* a, const auto* b) { return sizeRank(*a) > sizeRank(*b); });
    }
}

// The root's path is empty, and adding to it must not give a leading slash.
QString joinPath(const QString& parent, const QString& name) {
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

}  // namespace

// Zero is tested first, so a row without files is unchecked rather than checked by 0 == 0.
ManifestCheckState manifestCheckState(const ManifestDirRow& row) {
    if (row.selectedCount == 0)
        return ManifestCheckState::unchecked;
    return row.selectedCount == row.fileCount ? ManifestCheckState::checked
                                              : ManifestCheckState::indeterminate;
}

// Leading, trailing and doubled slashes vanish: "/a//b/" gives "a" and "b". Folder paths are
// compared by these pieces, so different spellings of one folder match.
QStringList manifestPathPieces(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString manifestFileExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // ".profile" and "name." have no extension, while "pack.tar.gz" gives "gz".
    if (dot <= 0 || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot + 1).toLower();
}

// These labels are also what the filter holds: "a.zip" matches "ZIP", and a name without an
// extension matches "FILE". A change of spelling here must reach the stored filters too.
QString manifestExtensionLabel(const QString& fileName) {
    const QString ext = manifestFileExtension(fileName);
    return ext.isEmpty() ? QStringLiteral("FILE") : ext.toUpper();
}

bool manifestIsSearching(const QString& search) {
    return !search.trimmed().isEmpty();
}

// An item must pass both tests; an empty filter or a blank search lets everything through. The
// search looks at the file name without regard to case, not at the folder path.
bool manifestItemVisible(const ManifestItemDto& item, const ManifestExtFilter& filter,
                         const QString& search) {
    if (!filter.isEmpty() && !filter.contains(manifestExtensionLabel(item.name)))
        return false;
    const QString needle = search.trimmed().toLower();
    return needle.isEmpty() || item.name.toLower().contains(needle);
}

// A search gives one flat list of hits from all folders and leaves the given folder path
// untouched. Without one, the rows are the subfolders by name, then the folder's own files in the
// chosen order.
ManifestRowsResult manifestRowsAt(const QString& dirPath, const ManifestExtFilter& filter,
                                  const ManifestItems& items, const QString& search,
                                  const ManifestIdSet& selected, ManifestSortKey sortKey) {
    ManifestRowsResult result{dirPath, {}};
    if (manifestIsSearching(search)) {
        QList<const ManifestItemDto*> hits;
        for (const ManifestItemDto& item : items) {
            if (manifestItemVisible(item, filter, search))
                hits.append(&item);
        }
        sortFiles(hits, sortKey);
        result.rows.reserve(hits.size());
        for (const ManifestItemDto* item : hits)
            result.rows.append(ManifestFileRow{*item, true});
        return result;
    }
    const DirTree tree = buildVisibleDirTree(items, filter, {});
    int node = tree.nodeAt(dirPath);
    // The folder may be gone, for instance when the filter hides all its files. The root is shown
    // instead, and the cleared path tells the caller so.
    if (node < 0) {
        result.cwd.clear();
        node = 0;
    }
    // The returned folder is the normalised path, so the rows' paths are clean too.
    const QString base = manifestPathPieces(result.cwd).join(QLatin1Char('/'));
    result.cwd = base;
    // A copy, as sorting must not touch the tree.
    auto children = tree.nodes[node].children;
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    for (const auto& [name, first] : children) {
        ManifestDirRow row;
        row.path = joinPath(base, name);
        row.chain = {name};
        int reached = first;
        // Folds a run of folders that hold nothing but one subfolder into a single row. If only
        // "a/b/c" has files, the row at the root has the chain a, b, c and leads straight to
        // "a/b/c".
        while (tree.nodes[reached].files.isEmpty() && tree.nodes[reached].children.size() == 1) {
            const auto& [nextName, next] = tree.nodes[reached].children.first();
            row.chain.append(nextName);
            row.path += QLatin1Char('/') + nextName;
            reached = next;
        }
        // Counting from the end of the chain misses nothing, since the folded folders have no
        // files of their own.
        addDirStat(tree, reached, selected, row);
        result.rows.append(row);
    }
    auto files = tree.nodes[node].files;
    sortFiles(files, sortKey);
    for (const ManifestItemDto* item : files)
        result.rows.append(ManifestFileRow{*item, false});
    return result;
}

// The counterpart of the folding in manifestRowsAt(): it skips folders that were only links in a
// chain, so going up does not stop where there is no choice. From "a/b/c", with "a" and "b"
// holding one subfolder each, it returns the root, an empty path.
QString manifestUpPath(const QString& dirPath, const ManifestExtFilter& filter,
                       const ManifestItems& items) {
    QStringList pieces = manifestPathPieces(dirPath);
    if (pieces.isEmpty())
        return {};
    const DirTree tree = buildVisibleDirTree(items, filter, {});
    while (true) {
        // Dropped before the test, so the result is never the folder itself, and the loop ends at
        // the root at the latest.
        pieces.removeLast();
        if (pieces.isEmpty())
            return {};
        const int node = tree.nodeAt(pieces.join(QLatin1Char('/')));
        // A folder that the filter has emptied is not in the tree and is passed over like a link
        // in a chain.
        if (node >= 0 &&
            (!tree.nodes[node].files.isEmpty() || tree.nodes[node].children.size() > 1))
            return pieces.join(QLatin1Char('/'));
    }
}

// While searching there are no segments, only the number of hits. Otherwise the trail comes from
// the path alone, and whether the folder exists is not checked here.
ManifestBreadcrumbModel buildManifestBreadcrumb(const QString& dirPath,
                                                const ManifestExtFilter& filter,
                                                const ManifestItems& items, const QString& search) {
    ManifestBreadcrumbModel model;
    if (manifestIsSearching(search)) {
        model.searching = true;
        model.resultCount = static_cast<int>(
            std::count_if(items.begin(), items.end(), [&](const ManifestItemDto& item) {
                return manifestItemVisible(item, filter, search);
            }));
        return model;
    }
    const QStringList pieces = manifestPathPieces(dirPath);
    QStringList paths;
    // Each path extends the one before: "a/b/c" gives "a", "a/b" and "a/b/c", so each crumb can
    // lead to its own folder.
    for (const QString& piece : pieces)
        paths.append(joinPath(paths.isEmpty() ? QString() : paths.last(), piece));
    const qsizetype n = pieces.size();
    auto segmentAt = [&](qsizetype i) {
        return ManifestCrumbSegment::segment(pieces[i], paths[i], i == n - 1);
    };
    model.canGoUp = n > 0;
    model.segments.append(ManifestCrumbSegment::home(n == 0));
    // Up to four folders are shown in full; the ellipsis only comes in from five, so it always
    // stands for at least two.
    if (n <= 4) {
        for (qsizetype i = 0; i < n; ++i)
            model.segments.append(segmentAt(i));
        return model;
    }
    // For a/b/c/d/e the trail is home, a, the ellipsis, d, e, and `hidden` gets b and c.
    model.segments.append(segmentAt(0));
    model.segments.append(ManifestCrumbSegment::ellipsis());
    model.segments.append(segmentAt(n - 2));
    model.segments.append(segmentAt(n - 1));
    for (qsizetype i = 1; i < n - 2; ++i)
        model.hidden.append(segmentAt(i));
    return model;
}

QList<ManifestExtChip> manifestTopExtensions(const ManifestItems& items) {
    QList<ManifestExtChip> chips;
    // Maps a label to its chip's position, which holds only until the sort below; it is not used
    // after that.
    QHash<QString, qsizetype> index;
    for (const ManifestItemDto& item : items) {
        const QString label = manifestExtensionLabel(item.name);
        auto it = index.find(label);
        if (it == index.end()) {
            index.insert(label, chips.size());
            chips.append({label, 1});
        } else {
            ++chips[*it].count;
        }
    }
    // Equal counts go by label, so the order, and with it which chips make the cut to seven, does
    // not depend on the order of the items.
    std::sort(chips.begin(), chips.end(), [](const auto& a, const auto& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return QString::compare(a.label, b.label, Qt::CaseSensitive) < 0;
    });
    if (chips.size() > 7)
        chips.resize(7);
    return chips;
}

// Items of unknown size add 0, so with such items the sum is only a lower bound.
qint64 manifestTotalSize(const ManifestItems& items) {
    qint64 total = 0;
    for (const ManifestItemDto& item : items)
        total += item.size;
    return total;
}

FileCategory manifestItemCategory(const ManifestItemDto& item) {
    return fileCategoryFromExtension(manifestFileExtension(item.name));
}

QString manifestSourceHost(const QString& url) {
    // Strict parsing rejects a malformed address instead of repairing it, so the host comes back
    // empty.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() ? parsed.host() : QString();
}

// ---- Selection, options and the group ------------------------------------------------------

ManifestIdSet manifestToggleFile(const ManifestIdSet& selection, const QString& id) {
    ManifestIdSet result = selection;
    // remove() reports whether the id was there, so a failed removal means that it has to be
    // added.
    if (!result.remove(id))
        result.insert(id);
    return result;
}

// Collects the visible files in the folder and everywhere below it. An empty path has no pieces
// and so matches every item.
ManifestIdSet manifestDirFileIds(const QString& dirPath, const ManifestExtFilter& filter,
                                 const ManifestItems& items, const QString& search) {
    // Both sides normalised as the tree does, so "a//b/" or "/x" items go with their folder.
    const QStringList dir = manifestPathPieces(dirPath);
    ManifestIdSet ids;
    for (const ManifestItemDto& item : items) {
        if (!manifestItemVisible(item, filter, search))
            continue;
        const QStringList pieces = manifestPathPieces(item.path);
        // Comparing whole pieces keeps "a/bc" out of "a/b", which a plain prefix test would let
        // in. The size is checked first because std::equal would otherwise read past the end of a
        // shorter path.
        if (pieces.size() >= dir.size() && std::equal(dir.begin(), dir.end(), pieces.begin()))
            ids.insert(item.id);
    }
    return ids;
}

ManifestIdSet manifestToggleDirSubtree(const QString& dirPath, const ManifestExtFilter& filter,
                                       const ManifestItems& items, const QString& search,
                                       const ManifestIdSet& selection) {
    const ManifestIdSet ids = manifestDirFileIds(dirPath, filter, items, search);
    ManifestIdSet result = selection;
    // True only when every visible file of the folder is selected, so a partly selected folder is
    // first filled up and cleared by the next toggle. Ids outside the folder, or hidden by the
    // filter or search, stay as they were.
    if (selection.contains(ids))
        result.subtract(ids);
    else
        result.unite(ids);
    return result;
}

ManifestIdSet manifestSelectAllVisible(const ManifestItems& items, const ManifestExtFilter& filter,
                                       const QString& search) {
    return manifestDirFileIds({}, filter, items, search);
}

ManifestIdSet manifestInvertVisibleSelection(const ManifestItems& items,
                                             const ManifestIdSet& selection,
                                             const ManifestExtFilter& filter,
                                             const QString& search) {
    ManifestIdSet result;
    for (const ManifestItemDto& item : items) {
        if (manifestItemVisible(item, filter, search) && !selection.contains(item.id))
            result.insert(item.id);
    }
    return result;
}

// Takes no filter, so selected items that are hidden count as well. The count is the size of the
// set itself; bytes and unsized files are added up from the items.
ManifestSelectionStat manifestSelectionStat(const ManifestItems& items,
                                            const ManifestIdSet& selection) {
    ManifestSelectionStat stat;
    stat.count = static_cast<int>(selection.size());
    for (const ManifestItemDto& item : items) {
        if (!selection.contains(item.id))
            continue;
        stat.totalBytes += item.size;
        if (item.size == 0)
            ++stat.unsizedCount;
    }
    return stat;
}

// Falls back to the last piece of the address's path when the manifest has no name:
// "/files/My%20Set/" gives "My Set".
QString manifestDefaultGroupName(const QString& manifestName, const QString& sourceUrl) {
    const QString trimmed = manifestName.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    const QUrl url(sourceUrl, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    // Split while still encoded, so that an encoded slash inside a segment does not cut it in two;
    // the chosen segment is decoded afterwards.
    const QStringList segments =
        url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return {};
    return QUrl::fromPercentEncoding(segments.last().toUtf8());
}

// Blank header rows do not count, and a typed user agent counts only when the inherited one is
// switched off. A header with just one side filled in counts here, though
// manifestEffectiveHeaders() leaves it out.
bool manifestAdvancedOptionsDirty(const ManifestAdvancedOptions& o) {
    const bool header = std::any_of(o.headers.begin(), o.headers.end(), [](const auto& h) {
        return !h.key.trimmed().isEmpty() || !h.value.trimmed().isEmpty();
    });
    return !o.proxyUrl.trimmed().isEmpty() || o.ignoreTlsErrors ||
           (!o.inheritUserAgent && !o.userAgent.trimmed().isEmpty()) ||
           !o.cookies.trimmed().isEmpty() || o.segments != 0 || header;
}

// Sends only headers with both a key and a value, each trimmed.
bindings::TextMap manifestEffectiveHeaders(const QList<ManifestHeaderEntry>& headers) {
    bindings::TextMap map;
    for (const ManifestHeaderEntry& h : headers) {
        const QString key = h.key.trimmed();
        const QString value = h.value.trimmed();
        if (!key.isEmpty() && !value.isEmpty())
            map.insert(key, value);
    }
    return map;
}

// Keeps the order of the manifest rather than of the selection, which is a set. Names and paths
// are still as the manifest gave them; manifestCreateTaskGroup() rewrites them.
QList<GroupItemEntry> buildManifestGroupItems(const ManifestItems& items,
                                              const ManifestIdSet& selection) {
    QList<GroupItemEntry> out;
    for (const ManifestItemDto& item : items) {
        if (selection.contains(item.id))
            out.append(GroupItemEntry{item.id, item.name, item.path, item.size});
    }
    return out;
}

// Separators become underscores so that the name stays one folder: "a/b" gives "a_b". An empty
// result means that no usable name is left.
QString manifestSafeFolderName(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    out.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    // Trimming comes after control characters are removed, which can lay bare spaces at the ends,
    // and before the dot test, so that " .. " is caught too.
    out = out.trimmed();
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        return {};
    return out;
}

// Splits at both kinds of slash and drops the pieces that would stay in place or climb up, so
// "../a\b/./c" becomes "a/b/c". A piece with a control character is dropped whole, not stripped of
// it.
QString manifestSafeRelPath(const QString& path) {
    QStringList kept;
    for (const QString& piece : path.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String("..") ||
            hasControlCharacter(piece))
            continue;
        kept.append(piece);
    }
    return kept.join(QLatin1Char('/'));
}

bindings::CreateTaskGroup manifestCreateTaskGroup(const ManifestGroupSubmission& s) {
    // A copy, so the submission itself keeps the names and paths it came with.
    QList<GroupItemEntry> items = s.items;
    for (GroupItemEntry& item : items) {
        item.fileName = safeTaskFileName(item.fileName);
        item.relPath = manifestSafeRelPath(item.relPath);
    }
    // The values are matched by position, so their order must follow the fields of
    // CreateTaskGroup. Several neighbours look alike, and a swap among those of one type would
    // still compile.
    return bindings::CreateTaskGroup{s.sourceUrl,
                                     manifestSafeFolderName(s.groupName),
                                     s.saveDir,
                                     s.queueId,
                                     s.segments,
                                     s.cookies,
                                     s.referrer,
                                     s.userAgent,
                                     s.proxyUrl,
                                     s.extraHeaders,
                                     s.ignoreTlsErrors,
                                     s.startPaused,
                                     items};
}

}  // namespace velmora
