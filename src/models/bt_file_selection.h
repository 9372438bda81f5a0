// The torrent file chooser without pixels: the folder tree built from the files' paths, the
// selection toggles, the size text, the name and folder of a list row, and the tick states.
// Paths come from peers, so nothing here recurses per path level.
#pragma once

#include "bindings/messages.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace velmora {

using BtSelection = QSet<qint64>;

enum class BtFileDisplayMode { tree, list };

// One node of the tree; a directory has no file. Its files are a contiguous range of the tree's
// display-ordered file list, so no node copies them.
struct BtFileTreeNode {
    QString name;
    // The components from the top joined with "/".
    QString path;
    // Position of the file in `BtFileTree::files`, or -1 for a directory.
    int file = -1;
    int depth = 0;
    // Indices into `BtFileTree::nodes`, directories first, then files, in display order.
    QList<int> children;
    int filesBegin = 0;
    int filesEnd = 0;

    bool isDirectory() const { return file < 0; }
    int fileCount() const { return filesEnd - filesBegin; }
};

struct BtFileTree {
    // nodes[0] is the nameless root.
    std::vector<BtFileTreeNode> nodes;
    // Every file in display order (the order of a depth-first walk of the sorted tree).
    QList<bindings::BtFileEntry> files;

    const QList<int>& roots() const { return nodes.front().children; }
    const BtFileTreeNode& node(int i) const { return nodes[size_t(i)]; }
    const bindings::BtFileEntry& fileOf(const BtFileTreeNode& n) const { return files[n.file]; }
};

BtFileTree buildBtFileTree(const QList<bindings::BtFileEntry>& entries);

// The rows a tree shows: each node with its depth, a directory's children only while it is not
// collapsed. Node indices.
QList<int> visibleBtTreeRows(const BtFileTree& tree, const QSet<QString>& collapsedDirs);

// Removes the group when all of it is selected, else adds all of it; the current set stays.
BtSelection toggleBtFileSelection(const BtSelection& current, const QList<qint64>& group);
QList<qint64> btFileIndices(const QList<bindings::BtFileEntry>& files);
QList<qint64> btFileIndices(const BtFileTree& tree, const BtFileTreeNode& node);

// 1024-based: "0 B", "512 B", "1.5 KB", "3.0 MB", "1.50 GB".
QString formatBtFileSize(qint64 bytes);

// The extension a file row's icon comes from; empty for the generic icon.
QString btFileExtension(const QString& path);

// A list row: the file's name, and its folder without the torrent's top folder.
QString btFileListName(const QString& path);
QString btFileListFolder(const QString& path);

enum class BtTick { empty, partial, ticked };

struct BtSelectionCount {
    qint64 selected = 0;
    qint64 total = 0;
    qint64 selectedBytes = 0;
};

// Selected files of a directory, and its tick.
BtSelectionCount countBtSelection(const BtFileTree& tree, const BtFileTreeNode& node,
                                  const BtSelection& selection);
BtTick btDirectoryTick(const BtSelectionCount& count);
qint64 btSelectedBytes(const QList<bindings::BtFileEntry>& files, const BtSelection& selection);
// The select-all row: the tree tests membership of every file, the list only compares counts.
BtTick btSelectAllTick(const QList<bindings::BtFileEntry>& files, const BtSelection& selection,
                       BtFileDisplayMode mode);
// The selected indices as the engine takes them: ascending.
QList<qint64> sortedBtSelection(const BtSelection& selection);

}  // namespace velmora

namespace velmora {

// The new-download dialog's claim on the file question of the magnet link it waits for. It
// answers true when the question is its own and it answers it itself; any other question takes
// the usual route. One claim at a time; it serves one question.
using BtFilesClaim = std::function<bool(const bindings::BtFilesInfo& info)>;

class BtPendingClaim {
public:
    // Replaces any earlier claim; an empty one clears it. Returns the claim's token.
    static quint64 set(BtFilesClaim claim);
    // Clears the claim of `token` when it is still the one set.
    static void clear(quint64 token);
    static bool isSet();
    // Offers a question to the claim; true (and the claim is used up) when it took it.
    static bool offer(const bindings::BtFilesInfo& info);
};

}  // namespace velmora
