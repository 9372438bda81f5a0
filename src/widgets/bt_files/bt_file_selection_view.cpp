/*
 * Turns a file list and a selection into hand-painted rows and turns taps on them into new
 * selections or folded folders. BtFileSelectionView holds the shared state; the select-all row and
 * the rows view read it through a back pointer and keep no copy. A change of files, mode or folded
 * folders goes through rebuildRows, which fills rows_ before the rows view measures itself, while
 * a new selection needs only refresh. Row geometry is in logical units and is scaled when it meets
 * widget pixels. The tree columns are computed in hit, pointOf and paintTreeRow alike, so those
 * three have to change together.
 */
#include "widgets/bt_files/bt_file_selection_view.h"

#include "i18n/locale_scope.h"
#include "widgets/common/file_type_icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// Logical widths of the row columns. In a tree row at depth 2 the content starts at 10 + 2 * 18 =
// 46, the chevron takes 46 to 70, the tick column 70 to 88, and the icon starts at 96.
constexpr double kIndent = 18;
// Deeper folders all indent like level 8, that is by 144, so the name keeps some room in a deep
// tree.
constexpr int kMaxIndentLevels = 8;
constexpr double kExpandWidth = 24;
constexpr double kTickWidth = 18;
constexpr double kIconSize = 28;
constexpr double kPadX = 10;
constexpr double kGap = 8;
const QString kMiddleDot = QStringLiteral("  ·  ");

struct RowColors {
    QColor fill, border, iconTile, icon;
};

// A highlighted row takes all four colours from the accent; the others use the neutral surface
// colours.
RowColors rowColors(const KitContext& k, bool highlighted) {
    const QColor accent = k.colors.accent();
    if (highlighted)
        return {k.metrics.faint(accent), k.metrics.borderFaint(accent), k.metrics.soft(accent),
                accent};
    return {k.colors.surface1(), k.colors.borderDefault(), k.colors.surface2(),
            k.colors.textMuted()};
}

void paintRowFrame(QPainter& p, const QRectF& r, const RowColors& c, const KitContext& k) {
    QPainterPath path;
    // A pen of width 1 is centred on its path, so the half-unit inset puts the left edge line at 0
    // to 1 and keeps the border inside r.
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brSm(), k.metrics.brSm());
    p.fillPath(path, c.fill);
    p.setPen(QPen(c.border, 1));
    p.drawPath(path);
}

void paintIconTile(QPainter& p, const QRectF& r, const Icon& icon, const RowColors& c) {
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, c.iconTile);
    icon.paint(p, r, 15, c.icon);
}

}  // namespace

Icon btFileIcon(const QString& path) {
    const QString ext = btFileExtension(path);
    return ext.isEmpty() ? Icon("file") : fileTypeIcon(ext);
}

void paintBtCheckbox(QPainter& painter, const QRectF& box, BtTick tick, const QColor& active) {
    // Callers go on to draw text and icons with the same painter, so pen and render hints are put
    // back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    if (tick == BtTick::empty) {
        // The frame colour is fixed, as the only colour passed in is the one for filled boxes.
        painter.setPen(QPen(QColor(0xFF9CA3AF), 1.2));
        painter.drawPath(path);
    } else {
        painter.fillPath(path, active);
        QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF c = box.center();
        const double w = box.width();
        if (tick == BtTick::partial) {
            // The bar spans half the box width: 8 units in a box of 16, centred.
            painter.drawLine(QPointF(c.x() - w * 0.25, c.y()), QPointF(c.x() + w * 0.25, c.y()));
        } else {
            QPainterPath check;
            // The points are fractions of the box width, so the mark grows with the box. For a
            // width of 16 they lie at (-4.32, 0.16), (-1.12, 3.2) and (4.48, -3.2) from the
            // centre.
            check.moveTo(c.x() - w * 0.27, c.y() + w * 0.01);
            check.lineTo(c.x() - w * 0.07, c.y() + w * 0.2);
            check.lineTo(c.x() + w * 0.28, c.y() - w * 0.2);
            painter.drawPath(check);
        }
    }
    painter.restore();
}

BtCheckbox::BtCheckbox(QWidget* parent) : QWidget(parent) {}

void BtCheckbox::setTick(BtTick tick) {
    if (tick_ == tick)
        return;
    tick_ = tick;
    update();
}

QSize BtCheckbox::sizeHint() const {
    const int side = int(std::lround(16 * kitScale(this)));
    return {side, side};
}

void BtCheckbox::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    // The box is a square on the shorter side, centred: a widget of 30 by 16 gets a box of 16 that
    // starts at x = 7.
    const double side = std::min(p.rect.width(), p.rect.height());
    paintBtCheckbox(*p, QRectF(p.rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                    tick_, k.colors.accent());
}

// ---- the view -----------------------------------------------------------------------------------

BtFileSelectionView::BtFileSelectionView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    modeSwitch_ = new QWidget(this);
    auto* switchRow = new QHBoxLayout(modeSwitch_);
    switchRow->setContentsMargins(0, 0, 0, 6);
    switchRow->setSpacing(2);
    switchRow->addStretch(1);
    // Builds one button of the mode switch. The tooltip is a callback that looks its string up
    // when it is called, so no text of one language is stored here.
    auto modeButton = [this, switchRow](const char* icon, const char* key, BtFileDisplayMode mode,
                                        QString (S::*tip)() const) {
        auto* b = new KitButton(KitButtonVariant::ghost, QString(), modeSwitch_);
        b->setObjectName(QString::fromLatin1(key));
        b->setButtonSize(KitSize::icon);
        b->setIcon(Icon(icon), 15);
        b->setLogicalSize({30, 30});
        b->setOnClicked([this, mode] { setDisplayMode(mode); });
        TooltipController::instance().attach(
            b, [b, tip] { return (LocaleScope::of(b).*tip)(); }, 350);
        switchRow->addWidget(b);
        return b;
    };
    treeButton_ =
        modeButton("listTree", "bt-view-tree", BtFileDisplayMode::tree, &S::btFileTreeView);
    listButton_ = modeButton("list", "bt-view-list", BtFileDisplayMode::list, &S::btFileListView);
    modeSwitch_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(modeSwitch_);

    selectAll_ = new BtSelectAllRow(this);
    selectAll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(selectAll_);
    // This spacing has to stay item 2 of the column, after the mode switch and the select-all row,
    // because refresh finds it by that index to collapse it.
    column->addSpacing(8);
    rowsView_ = new BtFileRowsView(this);
    column->addWidget(rowsView_);
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Comes last because refresh uses both buttons, the select-all row, the rows view and the
    // layout. With no files yet it hides the switch and the select-all row.
    refresh();
}

// Compares the data address and size instead of the entries. files_ shares the list's data, so an
// owner that edits its own list detaches to a new address and the change is noticed. The
// treeBuilds_ test lets the first call through even when both lists are empty and have equal
// addresses.
void BtFileSelectionView::setFiles(const QList<bindings::BtFileEntry>& files) {
    // The same shared list again is a redraw: the tree stays.
    if (files.constData() == files_.constData() && files.size() == files_.size() && treeBuilds_)
        return;
    files_ = files;
    tree_ = buildBtFileTree(files_);
    ++treeBuilds_;
    // rows_ still holds positions in the former tree or list at this point, so it has to be filled
    // again before anything paints or tests a hit.
    rebuildRows();
}

// Does not call onChanged_, so the owner can call this from inside that callback without a loop.
// Which rows are shown does not depend on the selection, so a repaint is enough.
void BtFileSelectionView::setSelection(const BtSelection& selection) {
    selection_ = selection;
    refresh();
}

void BtFileSelectionView::setMaxHeight(double height) {
    maxHeight_ = height;
    // The limit enters only through the size hint, so the rows stay and just the fixed height and
    // scroll range are worked out again.
    rowsView_->rowsChanged();
}

void BtFileSelectionView::setDisplayMode(BtFileDisplayMode mode) {
    if (mode_ == mode)
        return;
    mode_ = mode;
    rebuildRows();
}

void BtFileSelectionView::toggleDir(const QString& path) {
    // remove() returns true if the path was in the set, which means the folder was folded and is
    // now open; otherwise the path is added and the folder folds. The key is the path and not a
    // node index, so it still fits after the tree is rebuilt.
    if (!collapsed_.remove(path))
        collapsed_.insert(path);
    rebuildRows();
}

void BtFileSelectionView::toggle(const QList<qint64>& group) {
    // selection_ itself is left alone: the ticks change only when the owner answers with
    // setSelection. Without a callback a tap on a tick has no effect.
    const BtSelection next = toggleBtFileSelection(selection_, group);
    if (onChanged_)
        onChanged_(next);
}

void BtFileSelectionView::rebuildRows() {
    if (mode_ == BtFileDisplayMode::tree) {
        rows_ = visibleBtTreeRows(tree_, collapsed_);
    } else {
        rows_.clear();
        rows_.reserve(files_.size());
        // In list mode every file has a row, in the order of files_, so folded folders play no
        // part.
        for (int i = 0; i < files_.size(); ++i)
            rows_.append(i);
    }
    // The height and the scroll range come from the number of rows, so this has to follow the
    // filling of rows_.
    rowsView_->rowsChanged();
    refresh();
}

void BtFileSelectionView::refresh() {
    // With one file or none there is nothing to arrange or to select as a group, so the switch,
    // the select-all row and the space below them go away.
    const bool several = files_.size() > 1;
    modeSwitch_->setVisible(several);
    selectAll_->setVisible(several);
    if (auto* spacing = layout()->itemAt(2); spacing && spacing->spacerItem())
        spacing->spacerItem()->changeSize(0, several ? 8 : 0);
    // A spacer's changeSize has no effect until its layout is invalidated.
    layout()->invalidate();
    const bool tree = mode_ == BtFileDisplayMode::tree;
    for (KitButton* b : {treeButton_, listButton_}) {
        // True for the button that matches the mode: in list mode tree is false, and so is b ==
        // treeButton_ for the list button, so the two sides are equal.
        const bool active = (b == treeButton_) == tree;
        b->setVariant(active ? KitButtonVariant::secondary : KitButtonVariant::ghost);
        b->setProperty("active", active);
    }
    // Without a context the icon colours stay as they were until a later refresh finds one.
    if (KitContext::available(this)) {
        const KitContext k = KitContext::of(this);
        treeButton_->setIconColor(tree ? k.colors.accent() : k.colors.textMuted());
        listButton_->setIconColor(tree ? k.colors.textMuted() : k.colors.accent());
    }
    selectAll_->update();
    // The rows are painted on the viewport, and an update of the scroll area itself would not
    // repaint that.
    rowsView_->viewport()->update();
}

// ---- select-all row -----------------------------------------------------------------------------

BtSelectAllRow::BtSelectAllRow(BtFileSelectionView* view) : QWidget(view), view_(view) {
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("bt-select-all"));
}

QSize BtSelectAllRow::sizeHint() const {
    return {int(200 * kitScale(this)), int(std::lround(40 * kitScale(this)))};
}

BtTick BtSelectAllRow::tick() const {
    return btSelectAllTick(view_->files(), view_->selection(), view_->displayMode());
}

QString BtSelectAllRow::summary() const {
    // The first number is the size of the selection set, so it fits the second only while the set
    // holds indices of files in this list.
    return QString::number(view_->selection().size()) + QStringLiteral(" / ") +
           QString::number(view_->files().size()) + kMiddleDot +
           formatBtFileSize(btSelectedBytes(view_->files(), view_->selection()));
}

void BtSelectAllRow::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->setRenderHint(QPainter::Antialiasing);
    const BtTick t = tick();
    // Highlighted only when fully ticked. A partial selection keeps the neutral frame here,
    // whereas a folder row lights up from its first selected file.
    const RowColors c = rowColors(k, t == BtTick::ticked);
    paintRowFrame(*p, p.rect, c, k);
    const QRectF box(kPadX, p.rect.center().y() - 8, 16, 16);
    paintBtCheckbox(*p, box, t, k.colors.accent());
    const QFont bold = kitFont(this, 13, QFont::DemiBold);
    const QFont small = kitFont(this, 12);
    const QString right = summary();
    const double rightWidth = textWidth(small, right);
    const double textLeft = box.right() + kGap + 2;
    // The label ends kPadX before the summary. In a row 300 wide with a summary of 90, textLeft is
    // 36 and the label gets 300 - 36 - 90 - 20 = 154, so it ends at 190 and the summary starts at
    // 200.
    drawElidedText(
        *p,
        QRectF(textLeft, 0, p.rect.width() - textLeft - rightWidth - kPadX * 2, p.rect.height()),
        LocaleScope::of(this).btFileSelectAll(), bold, k.colors.textPrimary());
    drawElidedText(*p, QRectF(p.rect.width() - kPadX - rightWidth, 0, rightWidth, p.rect.height()),
                   right, small, k.colors.textMuted(), Qt::AlignRight | Qt::AlignVCenter);
}

void BtSelectAllRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press anywhere on the row counts, not just on the box, and the group is the whole file
    // list, including files inside folded folders.
    view_->toggle(btFileIndices(view_->files()));
}

// ---- rows ---------------------------------------------------------------------------------------

BtFileRowsView::BtFileRowsView(BtFileSelectionView* view) : QAbstractScrollArea(view), view_(view) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The viewport covers the scroll area and gets the mouse, so the cursor is set there.
    viewport()->setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(false);
    useThinScrollBars(this);
}

QSize BtFileRowsView::sizeHint() const {
    const double s = kitScale(this);
    const qsizetype n = view_->rows().size();
    // Every row brings its gap except the last: 3 rows need 3 * 44 - 4 = 128. With the default
    // limit of 340, 7 rows (304) fit whole and 8 rows (348) start to scroll.
    const double content = n == 0 ? 0 : n * pitch() - kRowGap;
    return {int(300 * s), int(std::ceil(std::min(content, view_->maxHeight()) * s))};
}

void BtFileRowsView::rowsChanged() {
    setFixedHeight(sizeHint().height());
    // Needed even though a resize updates the range too: going from 20 to 30 rows leaves the
    // height at the limit, so no resize follows, yet the range has to grow.
    updateScrollRange();
    viewport()->update();
}

void BtFileRowsView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void BtFileRowsView::updateScrollRange() {
    const double s = kitScale(this);
    const qsizetype n = view_->rows().size();
    const double content = n == 0 ? 0 : n * pitch() - kRowGap;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(int(pitch() * s));
    // The bar counts widget pixels, not logical units. At scale 1, 20 rows are 876 high, and a
    // viewport of 340 leaves a maximum of 536. setRange also pulls the current value back into the
    // range when rows disappear.
    bar->setRange(0, std::max(0, int(std::ceil(content * s)) - viewport()->height()));
}

// Undoes scrolling and scale first, then compares in logical units. Only folder rows have separate
// parts; a file row, and any row in list mode, is all body.
std::pair<int, BtRowPart> BtFileRowsView::hit(const QPoint& point) const {
    const double s = kitScale(this);
    const double y = (point.y() + verticalScrollBar()->value()) / s;
    const double x = point.x() / s;
    const int row = int(std::floor(y / pitch()));
    // The gap below a row belongs to no row: y = 42 gives row 0, but 42 is more than the row
    // height of 40, so the result is -1.
    if (row < 0 || row >= view_->rows().size() || y - row * pitch() > kRowHeight)
        return {-1, BtRowPart::body};
    double left = kPadX;
    if (view_->displayMode() == BtFileDisplayMode::tree) {
        const BtFileTreeNode& node = view_->tree().node(view_->rows()[row]);
        left += kIndent * std::min(node.depth, kMaxIndentLevels);
        if (!node.isDirectory())
            return {row, BtRowPart::body};
        if (x >= left && x < left + kExpandWidth)
            return {row, BtRowPart::expand};
        left += kExpandWidth;
        // The tick target is 4 wider than its column, which makes it easier to tap. At depth 2 it
        // runs from 70 to 92 and still ends before the icon at 96.
        if (x >= left && x < left + kTickWidth + 4)
            return {row, BtRowPart::tick};
    }
    return {row, BtRowPart::body};
}

// The counterpart of hit: the point returned for a part lies inside the range that hit tests for
// it. In tree mode row has to be a valid position in rows(), since it is used as an index
// unchecked.
QPoint BtFileRowsView::pointOf(int row, BtRowPart part) {
    const double s = kitScale(this);
    const double top = row * pitch();
    QScrollBar* bar = verticalScrollBar();
    const int wantTop = int(std::floor(top * s));
    // Scrolls only if the row is cut off above or below, and then asks for it at the top. The bar
    // may clamp that near the end of the list, so the return line reads the value again.
    if (wantTop < bar->value() || (top + kRowHeight) * s > bar->value() + viewport()->height())
        bar->setValue(wantTop);
    // Good for list mode, where every x in a row is body. In tree mode at depth 2 the points are
    // 58 for the chevron, 79 for the tick and 144 for the body.
    double x = kPadX + 60;
    if (view_->displayMode() == BtFileDisplayMode::tree) {
        const BtFileTreeNode& node = view_->tree().node(view_->rows()[row]);
        const double indent = kPadX + kIndent * std::min(node.depth, kMaxIndentLevels);
        if (part == BtRowPart::expand)
            x = indent + kExpandWidth / 2;
        else if (part == BtRowPart::tick)
            x = indent + kExpandWidth + kTickWidth / 2;
        else
            x = indent + kExpandWidth + kTickWidth + kGap + kIconSize + 20;
    }
    return {int(x * s), int((top + kRowHeight / 2) * s) - bar->value()};
}

void BtFileRowsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const auto [row, part] = hit(event->position().toPoint());
    if (row < 0)
        return;
    if (view_->displayMode() == BtFileDisplayMode::list) {
        // The row gives a position in files(), but the selection is made of the entries' own index
        // values, so the position is only used for the lookup.
        view_->toggle({view_->files()[view_->rows()[row]].index});
        return;
    }
    const BtFileTree& tree = view_->tree();
    const BtFileTreeNode& node = tree.node(view_->rows()[row]);
    // Files are sorted out first, so fileOf is only asked about file nodes and a tap anywhere on a
    // file row toggles it. On a folder just the tick selects; the chevron and the rest of the row
    // fold or unfold it.
    if (!node.isDirectory())
        view_->toggle({tree.fileOf(node).index});
    else if (part == BtRowPart::tick)
        view_->toggle(btFileIndices(tree, node));
    else
        view_->toggleDir(node.path);
}

void BtFileRowsView::paintEvent(QPaintEvent*) {
    KitPaint p(viewport(), 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->setRenderHint(QPainter::Antialiasing);
    // The bar's value is in pixels while the rows are laid out in logical units, so it is divided
    // by the scale.
    const double offset = verticalScrollBar()->value() / p.scale;
    const QList<int>& rows = view_->rows();
    // Only rows that touch the viewport are painted, so the cost does not grow with the list. An
    // offset of 100 and a height of 340 give rows 2 to 10. With no rows last is -1 and the loop
    // does not run.
    const int first = std::max(0, int(std::floor(offset / pitch())));
    const int last =
        std::min(int(rows.size()) - 1, int(std::floor((offset + p.rect.height()) / pitch())));
    // Rows end 8 units short of the right edge while the scroll bar is visible.
    const double width = p.rect.width() - (verticalScrollBar()->isVisible() ? 8 : 0);
    for (int i = first; i <= last; ++i) {
        const QRectF r(0, i * pitch() - offset, width, kRowHeight);
        if (view_->displayMode() == BtFileDisplayMode::tree)
            paintTreeRow(*p, r, rows[i], k);
        else
            paintListRow(*p, r, rows[i], k);
    }
}

void BtFileRowsView::paintTreeRow(QPainter& p, const QRectF& r, int nodeIndex,
                                  const KitContext& k) {
    const BtFileTree& tree = view_->tree();
    const BtFileTreeNode& node = tree.node(nodeIndex);
    const QFont small = kitFont(this, 12);
    double x = r.left() + kPadX + kIndent * std::min(node.depth, kMaxIndentLevels);
    QString right;
    bool highlighted = false;
    BtTick tick = BtTick::empty;
    Icon icon;
    QFont nameFont = kitFont(this, 13);
    if (node.isDirectory()) {
        // Counted on every paint and not cached, so a new selection shows after a plain repaint.
        const BtSelectionCount count = countBtSelection(tree, node, view_->selection());
        highlighted = count.selected > 0;
        tick = btDirectoryTick(count);
        const bool expanded = !view_->collapsedDirs().contains(node.path);
        icon = Icon(expanded ? "folderOpen" : "folder");
        right = QString::number(count.selected) + u'/' + QString::number(count.total) + kMiddleDot +
                formatBtFileSize(count.selectedBytes);
        nameFont = kitFont(this, 13, QFont::DemiBold);
        const RowColors c = rowColors(k, highlighted);
        // The frame fills the whole row, so it has to be painted before the chevron, which it
        // would otherwise cover.
        paintRowFrame(p, r, c, k);
        Icon(expanded ? "chevronDown" : "chevronRight")
            .paint(p, QRectF(x, r.top(), kExpandWidth, r.height()), 14, k.colors.textMuted());
    } else {
        const bindings::BtFileEntry& f = tree.fileOf(node);
        highlighted = view_->selection().contains(f.index);
        tick = highlighted ? BtTick::ticked : BtTick::empty;
        icon = btFileIcon(f.path);
        right = formatBtFileSize(f.size);
        paintRowFrame(p, r, rowColors(k, highlighted), k);
    }
    const RowColors c = rowColors(k, highlighted);
    // File rows skip the chevron column too, although it is empty there, so ticks of files and
    // folders at the same depth line up.
    x += kExpandWidth;
    // The box of 16 sits in a column of 18, so an offset of 1 centres it.
    paintBtCheckbox(p, QRectF(x + 1, r.center().y() - 8, 16, 16), tick, k.colors.accent());
    x += kTickWidth + kGap;
    paintIconTile(p, QRectF(x, r.center().y() - kIconSize / 2, kIconSize, kIconSize), icon, c);
    x += kIconSize + kGap;
    const double rightWidth = textWidth(small, right);
    drawElidedText(p, QRectF(x, r.top(), r.right() - kPadX * 2 - rightWidth - x, r.height()),
                   node.name, nameFont, k.colors.textPrimary());
    drawElidedText(p, QRectF(r.right() - kPadX - rightWidth, r.top(), rightWidth, r.height()),
                   right, small, k.colors.textMuted(), Qt::AlignRight | Qt::AlignVCenter);
}

// filePos is a position in files(), not an entry's index. There is no indent or chevron column
// here, so the icon starts at 36 and the text at 72.
void BtFileRowsView::paintListRow(QPainter& p, const QRectF& r, int filePos, const KitContext& k) {
    const bindings::BtFileEntry& f = view_->files()[filePos];
    const bool selected = view_->selection().contains(f.index);
    const RowColors c = rowColors(k, selected);
    paintRowFrame(p, r, c, k);
    double x = r.left() + kPadX;
    paintBtCheckbox(p, QRectF(x + 1, r.center().y() - 8, 16, 16),
                    selected ? BtTick::ticked : BtTick::empty, k.colors.accent());
    x += kTickWidth + kGap;
    paintIconTile(p, QRectF(x, r.center().y() - kIconSize / 2, kIconSize, kIconSize),
                  btFileIcon(f.path), c);
    x += kIconSize + kGap;
    const QFont small = kitFont(this, 12);
    const QString right = formatBtFileSize(f.size);
    const double rightWidth = textWidth(small, right);
    const double textWidthAvail = r.right() - kPadX * 2 - rightWidth - x;
    const QString folder = btFileListFolder(f.path);
    // A file without a folder gets its name over the full row height. Otherwise the row is shared:
    // with a height of 40 the name's box runs from 3 to 23 and the folder's from 20 to 37, so both
    // keep 3 units from the frame.
    if (folder.isEmpty()) {
        drawElidedText(p, QRectF(x, r.top(), textWidthAvail, r.height()), btFileListName(f.path),
                       kitFont(this, 13), k.colors.textPrimary());
    } else {
        drawElidedText(p, QRectF(x, r.top() + 3, textWidthAvail, r.height() / 2),
                       btFileListName(f.path), kitFont(this, 13), k.colors.textPrimary());
        drawElidedText(p, QRectF(x, r.center().y(), textWidthAvail, r.height() / 2 - 3), folder,
                       kitFont(this, 11), k.colors.textMuted());
    }
    drawElidedText(p, QRectF(r.right() - kPadX - rightWidth, r.top(), rightWidth, r.height()),
                   right, small, k.colors.textMuted(), Qt::AlignRight | Qt::AlignVCenter);
}

}  // namespace velmora
