/*
 * Turns the flat file list of a torrent into a sorted folder tree and answers what a chooser asks
 * of it: visible rows, toggles, counts, ticks and texts. Building adds nodes in entry order, sorts
 * each folder's children, then walks the tree once to lay the files out in display order. That
 * walk gives each folder a contiguous file range, which the counting and index functions rely on.
 * Selections hold the entries' own `index` values, not positions in the tree. The last part keeps
 * a single process-wide claim that may answer a file question before others do.
 */
#include "models/bt_file_selection.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmora {

namespace {

// Folders while the tree is built: children by name, in the order first seen.
struct BuildDir {
    // Holds folders only and compares case-sensitively, so a file may share a folder's name, and
    // `Docs` and `docs` stay separate.
    QHash<QString, int> byName;
    QList<int> subdirs;
    QList<int> fileNodes;
};

QString childPath(const QString& parent, const QString& name) {
    return parent.isEmpty() ? name : parent + u'/' + name;
}

}  // namespace

BtFileTree buildBtFileTree(const QList<bindings::BtFileEntry>& entries) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
    BtFileTree tree;
    // Depth -1 for the root gives top-level entries depth 0, and its empty path keeps a leading
    // "/" out of theirs.
    tree.nodes.push_back({.depth = -1});
    // `dirs` and `lowerNames` run parallel to `tree.nodes`: one index means the same node in all
    // three, so addNode must grow them together.
    std::vector<BuildDir> dirs(1);
    std::vector<QString> lowerNames(1);
    auto addNode = [&](int parent, const QString& name, int file) {
        const int index = int(tree.nodes.size());
        // Copied before the push: it may move the nodes.
        const QString path = childPath(tree.nodes[size_t(parent)].path, name);
        const int depth = tree.nodes[size_t(parent)].depth + 1;
        tree.nodes.push_back({.name = name, .path = path, .file = file, .depth = depth});
        dirs.emplace_back();
        lowerNames.push_back(name.toLower());
        return index;
    };

    for (int i = 0; i < entries.size(); ++i) {
        const bindings::BtFileEntry& entry = entries[i];
        // Either slash splits and empty parts drop out: `a//b\c` gives a, b and c.
        QStringList parts = entry.path.split(separators, Qt::SkipEmptyParts);
        // A path made of nothing but separators still gets a row; with index 7 it is named
        // `file_7`.
        if (parts.isEmpty())
            parts = {QStringLiteral("file_") + QString::number(entry.index)};
        int dir = 0;
        for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
            const auto found = dirs[size_t(dir)].byName.constFind(parts[k]);
            if (found != dirs[size_t(dir)].byName.cend()) {
                dir = *found;
                continue;
            }
            const int created = addNode(dir, parts[k], -1);
            // `dirs` is indexed afresh here because addNode may have moved its elements.
            dirs[size_t(dir)].byName.insert(parts[k], created);
            dirs[size_t(dir)].subdirs.append(created);
            dir = created;
        }
        // Until the walk below, a file node's `file` is its place in `entries`.
        const int fileNode = addNode(dir, parts.last(), i);
        // Files are not looked up by name, so two entries with the same path keep a node each.
        dirs[size_t(dir)].fileNodes.append(fileNode);
    }

    const auto before = [&](int a, int b) {
        const BtFileTreeNode& x = tree.nodes[size_t(a)];
        const BtFileTreeNode& y = tree.nodes[size_t(b)];
        if (x.isDirectory() != y.isDirectory())
            return x.isDirectory();
        const QString& lx = lowerNames[size_t(a)];
        const QString& ly = lowerNames[size_t(b)];
        // Siblings share their parent's path, so the path comparison below matters for names that
        // differ in case alone: `A` comes before `a`.
        if (lx != ly)
            return lx < ly;
        return x.path < y.path;
    };
    for (size_t n = 0; n < tree.nodes.size(); ++n) {
        if (!tree.nodes[n].isDirectory())
            continue;
        QList<int> children = dirs[n].subdirs + dirs[n].fileNodes;
        // Entries with identical paths compare equal; the stable sort leaves them in entry order.
        std::stable_sort(children.begin(), children.end(), before);
        tree.nodes[n].children = std::move(children);
    }

    // Depth-first, with an explicit stack: each folder's files end up side by side.
    tree.files.reserve(entries.size());
    struct Frame {
        int node;
        qsizetype next;
    };
    std::vector<Frame> stack{{0, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        BtFileTreeNode& node = tree.nodes[size_t(top.node)];
        // Zero means the first visit to this folder. Files appended from now until its last child
        // is done are its range, subfolders included.
        if (top.next == 0)
            node.filesBegin = int(tree.files.size());
        if (top.next == node.children.size()) {
            node.filesEnd = int(tree.files.size());
            stack.pop_back();
            continue;
        }
        // `next` advances before a folder is pushed, because the push may move the frames and
        // leave `top` dangling.
        const int child = node.children[top.next++];
        BtFileTreeNode& c = tree.nodes[size_t(child)];
        if (c.isDirectory()) {
            stack.push_back({child, 0});
        } else {
            c.filesBegin = int(tree.files.size());
            // `c.file` still indexes `entries` here. The next line turns it into a position in
            // `tree.files`, so these two steps cannot swap.
            tree.files.append(entries[c.file]);
            c.file = c.filesBegin;
            c.filesEnd = c.filesBegin + 1;
        }
    }
    return tree;
}

QList<int> visibleBtTreeRows(const BtFileTree& tree, const QSet<QString>& collapsedDirs) {
    QList<int> rows;
    // Pushed in reverse so that the first child is popped first, here and for each open folder
    // below. The root itself gets no row.
    std::vector<int> stack(tree.roots().rbegin(), tree.roots().rend());
    while (!stack.empty()) {
        const int index = stack.back();
        stack.pop_back();
        rows.append(index);
        const BtFileTreeNode& node = tree.node(index);
        if (node.isDirectory() && !collapsedDirs.contains(node.path))
            stack.insert(stack.end(), node.children.rbegin(), node.children.rend());
    }
    return rows;
}

BtSelection toggleBtFileSelection(const BtSelection& current, const QList<qint64>& group) {
    BtSelection result = current;
    if (group.isEmpty())
        return result;
    // A partly selected group is completed, not cleared: with {1} selected, toggling [1, 2] gives
    // {1, 2}, and toggling again gives an empty set.
    const bool all = std::all_of(group.begin(), group.end(),
                                 [&](qint64 index) { return current.contains(index); });
    for (qint64 index : group) {
        if (all)
            result.remove(index);
        else
            result.insert(index);
    }
    return result;
}

QList<qint64> btFileIndices(const QList<bindings::BtFileEntry>& files) {
    QList<qint64> out;
    out.reserve(files.size());
    for (const bindings::BtFileEntry& f : files)
        out.append(f.index);
    return out;
}

QList<qint64> btFileIndices(const BtFileTree& tree, const BtFileTreeNode& node) {
    QList<qint64> out;
    out.reserve(node.fileCount());
    for (int i = node.filesBegin; i < node.filesEnd; ++i)
        out.append(tree.files[i].index);
    return out;
}

QString formatBtFileSize(qint64 bytes) {
    // The unit is chosen from the raw byte count, before rounding: 1536 bytes give "1.5 KB" and
    // 2621440 give "2.5 MB".
    constexpr double kb = 1024.0, mb = kb * 1024, gb = mb * 1024;
    if (bytes <= 0)
        return QStringLiteral("0 B");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < qint64(mb))
        return QString::number(double(bytes) / kb, 'f', 1) + QStringLiteral(" KB");
    if (bytes < qint64(gb))
        return QString::number(double(bytes) / mb, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / gb, 'f', 2) + QStringLiteral(" GB");
}

QString btFileExtension(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    // A final dot, as in `name.`, gives no extension. A leading dot counts, so `.conf` gives
    // `conf`.
    if (dot < 0 || dot == path.size() - 1)
        return {};
    // The last dot may belong to a folder: `v1.2/readme` has no extension.
    if (std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) > dot)
        return {};
    return path.mid(dot + 1);
}

namespace {

// A path containing `/` is split on `/` alone, and a backslash in it is then part of a name. This
// differs from the tree, which splits on both.
QChar listSeparator(const QString& path) {
    return path.contains(u'/') ? QChar(u'/') : QChar(u'\\');
}

}  // namespace

QString btFileListName(const QString& path) {
    const qsizetype last = path.lastIndexOf(listSeparator(path));
    return last < 0 ? path : path.mid(last + 1);
}

QString btFileListFolder(const QString& path) {
    const QChar sep = listSeparator(path);
    const qsizetype last = path.lastIndexOf(sep);
    // Without a separator, or with just a leading one as in `/x.txt`, there is no folder to show.
    if (last <= 0)
        return {};
    const QString folder = path.left(last);
    const qsizetype first = folder.indexOf(sep);
    // `Top/sub/x.txt` is first cut to `Top/sub`, then to `sub`. For `Top/x.txt` only the top
    // folder remains, so the text is empty.
    return first < 0 ? QString() : folder.mid(first + 1);
}

BtSelectionCount countBtSelection(const BtFileTree& tree, const BtFileTreeNode& node,
                                  const BtSelection& selection) {
    // The range already covers nested folders, so no descent is needed.
    BtSelectionCount count{.total = node.fileCount()};
    for (int i = node.filesBegin; i < node.filesEnd; ++i) {
        const bindings::BtFileEntry& f = tree.files[i];
        if (selection.contains(f.index)) {
            ++count.selected;
            count.selectedBytes += f.size;
        }
    }
    return count;
}

BtTick btDirectoryTick(const BtSelectionCount& count) {
    // Tested first, so a folder without files reads as empty although its two counts are equal.
    if (count.selected == 0)
        return BtTick::empty;
    return count.selected == count.total ? BtTick::ticked : BtTick::partial;
}

qint64 btSelectedBytes(const QList<bindings::BtFileEntry>& files, const BtSelection& selection) {
    qint64 sum = 0;
    for (const bindings::BtFileEntry& f : files) {
        if (selection.contains(f.index))
            sum += f.size;
    }
    return sum;
}

BtTick btSelectAllTick(const QList<bindings::BtFileEntry>& files, const BtSelection& selection,
                       BtFileDisplayMode mode) {
    const bool all = mode == BtFileDisplayMode::list
                         ? selection.size() == files.size()
                         : std::all_of(files.begin(), files.end(),
                                       [&](const auto& f) { return selection.contains(f.index); });
    if (all)
        return BtTick::ticked;
    return selection.isEmpty() ? BtTick::empty : BtTick::partial;
}

QList<qint64> sortedBtSelection(const BtSelection& selection) {
    QList<qint64> out(selection.begin(), selection.end());
    // A QSet iterates in no defined order, hence the sort.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace velmora

#include "base/log.h"

namespace velmora {

namespace {

// Slot and token are function-local statics: one of each for the whole process, created on first
// use.
BtFilesClaim& claimSlot() {
    static BtFilesClaim slot;
    return slot;
}

quint64& claimToken() {
    static quint64 token = 0;
    return token;
}

}  // namespace

quint64 BtPendingClaim::set(BtFilesClaim claim) {
    logInfo(QStringLiteral("BtFileSelectionSvc"),
            claim ? QStringLiteral("registerPendingHandler: set")
                  : QStringLiteral("registerPendingHandler: cleared"));
    claimSlot() = std::move(claim);
    // Clearing advances the token too. Returned tokens start at 1, which leaves 0 free to mean
    // that there is no claim.
    return ++claimToken();
}

void BtPendingClaim::clear(quint64 token) {
    // The token of an earlier claim no longer matches, so its owner cannot clear a newer one. A
    // used-up claim leaves its token in place but the slot empty, and then there is nothing to do.
    if (token != 0 && token == claimToken() && claimSlot())
        set({});
}

bool BtPendingClaim::isSet() {
    return static_cast<bool>(claimSlot());
}

bool BtPendingClaim::offer(const bindings::BtFilesInfo& info) {
    // Taken out first: the claim may set a new one while it runs.
    BtFilesClaim claim = std::exchange(claimSlot(), {});
    if (!claim)
        return false;
    // Read before the call: if the claim sets a new one while it runs, the token moves on, and a
    // declined claim does not overwrite its successor.
    const quint64 token = claimToken();
    // The slot is left empty on this path, which is what limits a claim to one question.
    if (claim(info))
        return true;
    // Declined: it stays, unless it was replaced or cleared meanwhile.
    if (claimToken() == token)
        claimSlot() = std::move(claim);
    return false;
}

}  // namespace velmora
