// The torrent file chooser: the files as a folder tree or a flat list, a tick on every row,
// tri-state ticks on folders and on the select-all row. The owner keeps the selection: every tap
// hands it a fresh set, and it sets the view's selection again. Rows are painted by one
// virtualised view, so torrents of tens of thousands of files scroll as smoothly as small ones.
#pragma once

#include "models/bt_file_selection.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_style.h"

#include <QAbstractScrollArea>
#include <QWidget>

#include <functional>

class QPainter;

namespace velmora {

class KitButton;

// The icon of a file row: the file type's, or the generic file icon.
Icon btFileIcon(const QString& path);

// A small square tick box: accent-filled with a white check (ticked) or bar (partial), else an
// empty grey frame. Drawn by the rows that hold it; they take the taps.
void paintBtCheckbox(QPainter& painter, const QRectF& box, BtTick tick, const QColor& active);

class BtCheckbox : public QWidget {
public:
    explicit BtCheckbox(QWidget* parent = nullptr);
    void setTick(BtTick tick);
    BtTick tick() const { return tick_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BtTick tick_ = BtTick::empty;
};

class BtFileRowsView;
class BtSelectAllRow;

class BtFileSelectionView : public QWidget {
    Q_OBJECT

public:
    explicit BtFileSelectionView(QWidget* parent = nullptr);

    // A new list (not the same shared list again) builds the tree again; the mode and the
    // collapsed folders stay.
    void setFiles(const QList<bindings::BtFileEntry>& files);
    void setSelection(const BtSelection& selection);
    // Height limit of the scrolling rows, logical.
    void setMaxHeight(double height);
    double maxHeight() const { return maxHeight_; }
    void setOnChanged(std::function<void(const BtSelection&)> fn) { onChanged_ = std::move(fn); }

    BtFileDisplayMode displayMode() const { return mode_; }
    void setDisplayMode(BtFileDisplayMode mode);
    const QSet<QString>& collapsedDirs() const { return collapsed_; }
    void toggleDir(const QString& path);

    const QList<bindings::BtFileEntry>& files() const { return files_; }
    const BtSelection& selection() const { return selection_; }
    const BtFileTree& tree() const { return tree_; }
    // Node indices (tree) or file positions (list) of the rows shown, in order.
    const QList<int>& rows() const { return rows_; }
    // How many times the tree was built (tests: a redraw must not build it again).
    int treeBuilds() const { return treeBuilds_; }

    // The parts, for tests and screenshots.
    BtFileRowsView* rowsView() const { return rowsView_; }
    BtSelectAllRow* selectAllRow() const { return selectAll_; }
    QWidget* modeSwitch() const { return modeSwitch_; }
    KitButton* treeButton() const { return treeButton_; }
    KitButton* listButton() const { return listButton_; }

    // Toggles a group and hands the result to the owner.
    void toggle(const QList<qint64>& group);

private:
    void rebuildRows();
    void refresh();

    QList<bindings::BtFileEntry> files_;
    BtFileTree tree_;
    BtSelection selection_;
    BtFileDisplayMode mode_ = BtFileDisplayMode::tree;
    QSet<QString> collapsed_;
    QList<int> rows_;
    double maxHeight_ = 340;
    int treeBuilds_ = 0;
    std::function<void(const BtSelection&)> onChanged_;

    QWidget* modeSwitch_ = nullptr;
    KitButton* treeButton_ = nullptr;
    KitButton* listButton_ = nullptr;
    BtSelectAllRow* selectAll_ = nullptr;
    BtFileRowsView* rowsView_ = nullptr;
};

// The select-all row over every file of the chooser.
class BtSelectAllRow : public QWidget {
public:
    explicit BtSelectAllRow(BtFileSelectionView* view);
    QSize sizeHint() const override;
    BtTick tick() const;
    // "3 / 12  ·  1.4 GB".
    QString summary() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    BtFileSelectionView* view_;
};

// Where a tap on a row lands.
enum class BtRowPart { expand, tick, body };

class BtFileRowsView : public QAbstractScrollArea {
public:
    static constexpr double kRowHeight = 40;
    static constexpr double kRowGap = 4;

    explicit BtFileRowsView(BtFileSelectionView* view);
    QSize sizeHint() const override;
    void rowsChanged();

    // Viewport coordinates of a part of a shown row (scrolled into view first).
    QPoint pointOf(int row, BtRowPart part);
    // The row and part at a viewport point; row -1 for none.
    std::pair<int, BtRowPart> hit(const QPoint& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double pitch() const { return kRowHeight + kRowGap; }
    void updateScrollRange();
    void paintTreeRow(QPainter& p, const QRectF& r, int nodeIndex, const KitContext& k);
    void paintListRow(QPainter& p, const QRectF& r, int filePos, const KitContext& k);

    BtFileSelectionView* view_;
};

}  // namespace velmora
