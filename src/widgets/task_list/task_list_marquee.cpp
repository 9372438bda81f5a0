// The task list view: marquee selection and dragging a finished file out.
#include "widgets/task_list/task_list_view.h"

#include "base/clock.h"
#include "models/download_controller.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_list_view_parts.h"

#include <QDrag>
#include <QLineF>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace velmora {

// ---- marquee ------------------------------------------------------------------------------------

void TaskListView::marqueePress(const QPointF& p, Qt::KeyboardModifiers modifiers) {
    // The strip at the right edge is left to the scrollbar, so a press there starts no marquee.
    if (p.x() > listWidth() - kMarqueeScrollbarStrip)
        return;
    // The start is kept in content coordinates and the current point in viewport coordinates, so
    // the marquee grows when the list scrolls under a still pointer. A press at y 100 with offset
    // 300 stores 400; after scrolling to 350 the same pointer maps to 450.
    marqueeStart_ = QPointF(p.x(), p.y() + scrollOffset());
    marqueeCurrent_ = p;
    marqueeAdditive_ = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
}

void TaskListView::marqueeMove(const QPointF& p) {
    if (!marqueeStart_)
        return;
    marqueeCurrent_ = p;
    const QPointF q(p.x(), p.y() + scrollOffset());
    if (!marqueeActive_) {
        // Until the pointer has travelled the threshold distance the press may still be a click,
        // so nothing is checked or painted yet.
        if (QLineF(*marqueeStart_, q).length() < kMarqueeThreshold)
            return;
        marqueeActive_ = true;
        // A snapshot from the moment the marquee starts. Each update passes it along with the
        // fresh hits, so rows that leave the rectangle are not carried over from earlier updates.
        marqueeBase_ = marqueeAdditive_ ? controller_.checkedIds().values() : QList<QString>();
        hover_.reset();
        autoScroll_ = Clock::instance().createTimer();
        autoScroll_->setSingleShot(false);
        autoScroll_->setCallback([this] { marqueeTick(); });
        autoScroll_->start(kAutoScrollTickMs);
    }
    marqueeUpdate();
}

void TaskListView::marqueeUpdate() {
    if (!marqueeStart_ || !marqueeCurrent_)
        return;
    const QPointF q(marqueeCurrent_->x(), marqueeCurrent_->y() + scrollOffset());
    // Normalized because dragging up or left gives a negative width or height.
    const QRectF rect = QRectF(*marqueeStart_, q).normalized();
    const QSet<QString> visible(layout_.orderedVisibleTaskIds.begin(),
                                layout_.orderedVisibleTaskIds.end());
    marqueeRect_ = rect;
    controller_.setMarqueeChecked(marqueeHits(layout_.taskRects, visible, rect), marqueeBase_);
    viewport()->update();
}

void TaskListView::marqueeTick() {
    if (!marqueeActive_ || !marqueeStart_ || !marqueeCurrent_)
        return;
    // The pointer position is in logical pixels, so the viewport height is divided by the kit
    // scale to match.
    const double v = autoScrollStep(marqueeCurrent_->y(), viewport()->height() / kitScale(this));
    if (v == 0)
        return;
    const double target = std::clamp(scrollOffset() + v, 0.0, maxScrollOffset());
    // Already at the top or bottom: with offset 0 and a step of -8 the target is clamped back to
    // 0, and the update is skipped.
    if (std::abs(target - scrollOffset()) < 1e-6)
        return;
    setScrollOffset(target);
    marqueeUpdate();
}

// Also handles a press that never passed the threshold; then there is nothing to repaint. The
// checked tasks are left as the last update set them.
void TaskListView::marqueeEnd() {
    if (autoScroll_) {
        autoScroll_->stop();
        autoScroll_.reset();
    }
    marqueeStart_.reset();
    marqueeCurrent_.reset();
    if (marqueeActive_) {
        marqueeActive_ = false;
        marqueeRect_.reset();
        viewport()->update();
    }
}

// ---- drag out -----------------------------------------------------------------------------------

void TaskListView::startFileDrag(const DownloadTask& task) {
    auto* drag = new QDrag(this);
    drag->setMimeData(fileDragMimeData(task));
    drag->setPixmap(
        Icon("file").pixmap(24, KitContext::of(this).colors.textSecondary(), devicePixelRatioF()));
    // exec returns only when the drag has ended. Copy is the default, so a move has to be
    // requested by the user or the drop target.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

// The caller owns the returned object until it hands it on; startFileDrag gives it to QDrag, which
// takes ownership.
QMimeData* fileDragMimeData(const DownloadTask& task) {
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(task.filePath())});
    return mime;
}

}  // namespace velmora
