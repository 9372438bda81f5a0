/*
 * Paints a scrollable list of folder and file rows straight onto the viewport, without a widget
 * per row, and turns presses into calls of the given actions. setRows() supplies both the rows and
 * the selected ids; a press changes neither here, so a new state appears once the owner calls
 * setRows() again. Geometry is kept in logical pixels, while the scroll bar and mouse positions
 * are in widget pixels, so hit(), pointOf() and the painting convert between them with the
 * interface scale and must agree on the same offsets. Hovering drives a single arrow animation
 * that folder rows share.
 */
#include "widgets/manifest/manifest_browse_list.h"

#include "i18n/locale_scope.h"
#include "models/download_task.h"
#include "widgets/bt_files/bt_file_selection_view.h"
#include "widgets/common/file_type_icon.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>

namespace velmora {
namespace {

constexpr double kInsetX = 4;
constexpr double kPadX = 8;
constexpr double kBox = 16;
constexpr double kGap = 8;
constexpr double kCountWidth = 72;
constexpr double kSizeWidth = 74;
constexpr double kArrowWidth = 16;
constexpr double kBadgeWidth = 26;

// Lists each state without a default, so a compiler that checks switches can point here when a
// state is added.
BtTick tickOf(ManifestCheckState state) {
    switch (state) {
        case ManifestCheckState::checked:
            return BtTick::ticked;
        case ManifestCheckState::indeterminate:
            return BtTick::partial;
        case ManifestCheckState::unchecked:
            break;
    }
    return BtTick::empty;
}

// The cells right of the name, right to left: arrow, size, count.
struct TailCells {
    QRectF count;
    QRectF size;
    QRectF arrow;
};

// Measured from the right edge, so the columns line up in all rows whatever the name's length. For
// a row ending at 400 the content ends at 392: arrow 376 to 392, size 302 to 376, count 230 to
// 302.
TailCells tailCells(const QRectF& r) {
    const double right = r.right() - kPadX;
    const QRectF arrow(right - kArrowWidth, r.top(), kArrowWidth, r.height());
    const QRectF size(arrow.left() - kSizeWidth, r.top(), kSizeWidth, r.height());
    return {QRectF(size.left() - kCountWidth, r.top(), kCountWidth, r.height()), size, arrow};
}

}  // namespace

ManifestBrowseList::ManifestBrowseList(Actions actions, QWidget* parent)
    : QAbstractScrollArea(parent), actions_(std::move(actions)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Hover needs move events while no button is held.
    viewport()->setMouseTracking(true);
    useThinScrollBars(this);
    arrow_.setOnTick([this] { viewport()->update(); });
}

void ManifestBrowseList::setRows(QList<ManifestRow> rows, ManifestIdSet selected) {
    rows_ = std::move(rows);
    selected_ = std::move(selected);
    viewport()->setCursor(rows_.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // An index past the new end would light up a row the pointer never touched once a longer list
    // arrives.
    if (hovered_ >= rows_.size())
        setHovered(-1);
    updateScrollRange();
    viewport()->update();
}

// One animation serves the whole list, so at most one row has a visible arrow: the folder last
// hovered, including while its arrow fades out.
double ManifestBrowseList::arrowOpacity(int row) const {
    return row == arrowRow_ ? arrow_.value() : 0.0;
}

void ManifestBrowseList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

// Runs after each change of the rows or the size, as both enter the range. The bar counts widget
// pixels: 1000 logical pixels of content at scale 1.5 in a viewport 600 high give a range of 0 to
// 900. Content that fits gives 0 to 0, and an empty list has no insets to scroll.
void ManifestBrowseList::updateScrollRange() {
    const double s = kitScale(this);
    const double content = rows_.isEmpty() ? 0 : rows_.size() * kRowHeight + 2 * kInsetY;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(int(kRowHeight * s));
    bar->setRange(0, std::max(0, int(std::ceil(content * s)) - viewport()->height()));
}

// Undoes the painting's transform: scroll offset added, scale divided out, top inset removed. A
// point above the first row or below the last gives row -1, which callers must check before
// indexing rows_.
std::pair<int, ManifestRowPart> ManifestBrowseList::hit(const QPoint& point) const {
    const double s = kitScale(this);
    const double y = (point.y() + verticalScrollBar()->value()) / s - kInsetY;
    const double x = point.x() / s;
    const int row = int(std::floor(y / kRowHeight));
    if (y < 0 || row < 0 || row >= rows_.size())
        return {-1, ManifestRowPart::body};
    // Only a folder's box is a target of its own.
    const double boxLeft = kInsetX + kPadX;
    // The target is 4 pixels wider than the box on both sides: the box spans 12 to 28, so x from 8
    // up to but not including 32 counts. In a file row the whole width toggles the file, so it
    // needs no separate part.
    if (std::holds_alternative<ManifestDirRow>(rows_[row]) && x >= boxLeft - 4 &&
        x < boxLeft + kBox + 4)
        return {row, ManifestRowPart::tick};
    return {row, ManifestRowPart::body};
}

// The inverse of hit(): a viewport point that hits the given part of the row. It scrolls first
// when the row isn't fully in view, so calling it can move the list. The row must be a valid
// index; nothing checks it here.
QPoint ManifestBrowseList::pointOf(int row, ManifestRowPart part) {
    const double s = kitScale(this);
    const double top = kInsetY + row * kRowHeight;
    QScrollBar* bar = verticalScrollBar();
    const int wantTop = int(std::floor(top * s));
    if (wantTop < bar->value() || (top + kRowHeight) * s > bar->value() + viewport()->height())
        bar->setValue(wantTop);
    // Gives 20, the middle of the box, for the tick and 96, well inside the name, for the body.
    const double x = part == ManifestRowPart::tick ? kInsetX + kPadX + kBox / 2
                                                   : kInsetX + kPadX + kBox + kGap + 60;
    // The bar is read again because setValue() limits the value to its range: near the end of the
    // list the row can't reach the top, and wantTop would give a wrong y.
    return {int(x * s), int((top + kRowHeight / 2) * s) - bar->value()};
}

// Only search results have a tooltip: their row shows just the last folder before the name, so the
// full path is worth showing. Other rows, and an index outside the list, give an empty text.
QString ManifestBrowseList::tooltipOf(int row) const {
    if (row < 0 || row >= rows_.size())
        return {};
    const auto* file = std::get_if<ManifestFileRow>(&rows_[row]);
    if (!file || !file->inSearch)
        return {};
    return file->item.path;
}

void ManifestBrowseList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const auto [row, part] = hit(event->position().toPoint());
    if (row < 0)
        return;
    // Copies: the action rebuilds the rows.
    if (const auto* dir = std::get_if<ManifestDirRow>(&rows_[row])) {
        // A reference into rows_ would dangle as soon as the action calls setRows(), so the path,
        // and the id further down, are copied before the call.
        const QString path = dir->path;
        if (part == ManifestRowPart::tick) {
            if (actions_.toggleDir)
                actions_.toggleDir(path);
        } else if (actions_.openDir) {
            actions_.openDir(path);
        }
        return;
    }
    const QString id = std::get<ManifestFileRow>(rows_[row]).item.id;
    if (actions_.toggleFile)
        actions_.toggleFile(id);
}

void ManifestBrowseList::mouseMoveEvent(QMouseEvent* event) {
    setHovered(hit(event->position().toPoint()).first);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ManifestBrowseList::leaveEvent(QEvent* event) {
    setHovered(-1);
    QAbstractScrollArea::leaveEvent(event);
}

bool ManifestBrowseList::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Leave:
            // The pointer can move from the viewport onto the scroll bar without leaving this
            // widget, in which case leaveEvent() doesn't run.
            setHovered(-1);
            break;
        case QEvent::ToolTip: {
            // Qt sends this event after its own hover delay, so the tooltip is shown at once and
            // not scheduled. The position is in viewport coordinates, which is why the viewport is
            // the tooltip's owner.
            const auto* help = static_cast<QHelpEvent*>(event);
            const int row = hit(help->pos()).first;
            const QString text = tooltipOf(row);
            if (text.isEmpty()) {
                // Takes down the path of a row hovered earlier when the pointer now rests on one
                // without a tooltip.
                TooltipController::instance().hide(viewport());
            } else {
                const double s = kitScale(this);
                // The anchor is the visible row, not the whole viewport, so the bubble sits next
                // to the row it describes. It must be in the viewport's widget pixels: scaled,
                // with the scroll offset taken off.
                const int top =
                    int((kInsetY + row * kRowHeight) * s) - verticalScrollBar()->value();
                TooltipController::instance().show(
                    viewport(),
                    {.text = text,
                     .anchor = QRect(0, top, viewport()->width(), int(kRowHeight * s))});
            }
            return true;
        }
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Takes -1 or a valid index into rows_. Going from folder 3 to folder 5 drops the arrow on 3 at
// once and starts the one on 5 from 0. Going to a file, or off the list, leaves arrowRow_ alone so
// the arrow can fade out where it was; returning to that folder before the fade ends carries on
// from the current value.
void ManifestBrowseList::setHovered(int row) {
    if (row == hovered_)
        return;
    hovered_ = row;
    if (row >= 0 && std::holds_alternative<ManifestDirRow>(rows_[row])) {
        if (arrowRow_ != row) {
            arrowRow_ = row;
            arrow_.setValue(0);
        }
        arrow_.forward();
    } else {
        arrow_.reverse();
    }
    viewport()->update();
}

void ManifestBrowseList::paintEvent(QPaintEvent*) {
    KitPaint p(viewport(), 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    if (rows_.isEmpty()) {
        drawElidedText(*p, p.rect, LocaleScope::of(this).manifestTreeEmpty(), kitFont(this, 12.5),
                       k.colors.textMuted(), Qt::AlignCenter);
        return;
    }
    const S s = LocaleScope::of(this);
    const double offset = verticalScrollBar()->value() / p.scale;
    // Only rows that touch the viewport are painted, so the cost doesn't grow with the list.
    // Flooring both ends includes the rows cut by the top and bottom edges, and the limits keep
    // the indexes valid inside the insets.
    const int first = std::max(0, int(std::floor((offset - kInsetY) / kRowHeight)));
    const int last = std::min(int(rows_.size()) - 1,
                              int(std::floor((offset + p.rect.height() - kInsetY) / kRowHeight)));
    // Leaves a strip free on the right so the bar doesn't cover the arrow cells.
    const double width = p.rect.width() - (verticalScrollBar()->isVisible() ? 8 : 0);
    for (int i = first; i <= last; ++i) {
        const QRectF r(kInsetX, kInsetY + i * kRowHeight - offset, width - 2 * kInsetX, kRowHeight);
        std::visit(
            [&](const auto& row) {
                using T = std::decay_t<decltype(row)>;
                if constexpr (std::is_same_v<T, ManifestDirRow>) {
                    // Folders get only the hover fill; their selection shows in the box and the
                    // count. For files the selected fill wins over hover.
                    if (i == hovered_)
                        paintRoundedRect(*p, r, k.metrics.brSm(), k.colors.elementHover());
                    paintDirRow(*p, r, i, row, k, s);
                } else {
                    if (selected_.contains(row.item.id))
                        paintRoundedRect(*p, r, k.metrics.brSm(), k.colors.elementSelected());
                    else if (i == hovered_)
                        paintRoundedRect(*p, r, k.metrics.brSm(), k.colors.elementHover());
                    paintFileRow(*p, r, row, k, s);
                }
            },
            rows_[i]);
    }
}

void ManifestBrowseList::paintDirRow(QPainter& p, const QRectF& r, int index,
                                     const ManifestDirRow& row, const KitContext& k, const S& s) {
    double x = r.left() + kPadX;
    // hit() and pointOf() work out this box from kInsetX + kPadX on their own, so moving it here
    // means changing them too.
    paintBtCheckbox(p, QRectF(x, r.center().y() - kBox / 2, kBox, kBox),
                    tickOf(manifestCheckState(row)), k.colors.accent());
    x += kBox + kGap;
    Icon("folder").paint(p, QRectF(x, r.top(), 14, r.height()), 14, status_colors::amber);
    x += 14 + kGap;

    const TailCells tail = tailCells(r);
    // The chain: "a / b / c", the last name bolder, cut at the end.
    const QRectF nameRect(x, r.top(), tail.count.left() - x - kGap, r.height());
    double cx = nameRect.left();
    const QFont sep = kitFont(this, 12.5);
    // Each piece gets all the width that is left and is cut there if too long. Its full text width
    // then moves cx past the right edge, which ends the loop, so nothing is drawn over the count.
    for (qsizetype i = 0; i < row.chain.size() && cx < nameRect.right(); ++i) {
        if (i > 0) {
            const QString slash = QStringLiteral(" / ");
            const double w = textWidth(sep, slash);
            drawElidedText(p, QRectF(cx, r.top(), nameRect.right() - cx, r.height()), slash, sep,
                           k.colors.textMuted());
            cx += w;
        }
        const bool lastName = i == row.chain.size() - 1;
        const QFont font = kitFont(this, 12.5, lastName ? QFont::DemiBold : QFont::Medium);
        const double w = textWidth(font, row.chain[i]);
        drawElidedText(p, QRectF(cx, r.top(), nameRect.right() - cx, r.height()), row.chain[i],
                       font, k.colors.textPrimary());
        cx += w;
    }

    // "2/5 items", the selected part in the accent colour.
    const QFont countFont = kitFont(this, 11);
    const QString items = s.manifestItemsCount(row.fileCount);
    const double itemsWidth = textWidth(countFont, items);
    drawElidedText(p, tail.count, items, countFont, k.colors.textMuted(),
                   Qt::AlignRight | Qt::AlignVCenter);
    if (row.selectedCount > 0) {
        const QFont bold = kitFont(this, 11, QFont::DemiBold);
        // Both parts are right-aligned, so the selected number gets what the items text leaves of
        // the cell: with items 40 wide in the 72 wide cell, it ends 32 from the left, right where
        // the items begin. With nothing selected only the items text is drawn.
        const QRectF before(tail.count.left(), r.top(), tail.count.width() - itemsWidth,
                            r.height());
        drawElidedText(p, before, QString::number(row.selectedCount) + u'/', bold,
                       k.colors.accent(), Qt::AlignRight | Qt::AlignVCenter);
    }

    QString size;
    // The total covers known sizes only. No bytes with unsized files shows the unknown label, no
    // bytes without them leaves the cell blank, and a total with unsized files gets a "+" because
    // it is a lower bound.
    if (row.totalBytes < 1)
        size = row.hasUnsizedFiles ? s.manifestDirSizeUnknown() : QString();
    else
        size = DownloadTask::formatBytes(row.totalBytes) +
               (row.hasUnsizedFiles ? QStringLiteral("+") : QString());
    drawElidedText(p, tail.size, size, kitFont(this, 11.5), k.colors.textSecondary(),
                   Qt::AlignRight | Qt::AlignVCenter);

    const double opacity = arrowOpacity(index);
    // Skips the icon for every row but the one whose arrow is fading or fully shown.
    if (opacity > 0)
        Icon("chevronRight").paint(p, tail.arrow, 12, withAlphaF(k.colors.textMuted(), opacity));
}

void ManifestBrowseList::paintFileRow(QPainter& p, const QRectF& r, const ManifestFileRow& row,
                                      const KitContext& k, const S& s) {
    const bindings::ManifestItemDto& item = row.item;
    double x = r.left() + kPadX;
    paintBtCheckbox(p, QRectF(x, r.center().y() - kBox / 2, kBox, kBox),
                    selected_.contains(item.id) ? BtTick::ticked : BtTick::empty,
                    k.colors.accent());
    x += kBox + kGap;

    const auto [tileBg, tileFg] = fileCategoryTileColors(manifestItemCategory(item), k.colors);
    const QRectF badge(x, r.center().y() - 10, kBadgeWidth, 20);
    paintRoundedRect(p, badge, 4, tileBg);
    QFont badgeFont = kitFont(this, 8.5, QFont::Bold);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    drawElidedText(p, badge, manifestExtensionLabel(item.name), badgeFont, tileFg, Qt::AlignCenter);
    x += kBadgeWidth + kGap;

    const TailCells tail = tailCells(r);
    // Files leave the count cell empty, but their names still end before it, in line with the
    // folder rows.
    QRectF nameRect(x, r.top(), tail.count.left() - x - kGap, r.height());
    const QStringList pieces = manifestPathPieces(item.path);
    if (row.inSearch && !pieces.isEmpty()) {
        const QFont prefixFont = kitFont(this, 11);
        const QString prefix = pieces.last() + u'/';
        drawElidedText(p, nameRect, prefix, prefixFont, k.colors.textMuted());
        // The name starts where the prefix ends. In a rectangle from 100 to 300, a prefix 50 wide
        // moves the name to 150; one 250 wide stops at 300, leaving the name no room instead of a
        // negative width.
        nameRect.setLeft(
            std::min(nameRect.right(), nameRect.left() + textWidth(prefixFont, prefix)));
    }
    drawElidedText(p, nameRect, item.name, kitFont(this, 12.5), k.colors.textPrimary());

    const QFont sizeFont = kitFont(this, 11.5);
    // A size of zero counts as unknown, and the muted colour sets that label apart from real
    // sizes.
    if (item.size > 0)
        drawElidedText(p, tail.size, DownloadTask::formatBytes(item.size), sizeFont,
                       k.colors.textSecondary(), Qt::AlignRight | Qt::AlignVCenter);
    else
        drawElidedText(p, tail.size, s.manifestFileSizeUnknown(), sizeFont, k.colors.textMuted(),
                       Qt::AlignRight | Qt::AlignVCenter);
}

}  // namespace velmora
