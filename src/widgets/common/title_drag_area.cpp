/*
 * Turns left-button input on a strip into window moves and maximize toggles. A press records its
 * position, movement past the platform's drag distance starts a move, and a release without a drag
 * counts as a click for the double-click detector. Window operations go through a replaceable
 * interface that the strip does not own.
 */
#include "widgets/common/title_drag_area.h"

#include "base/clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

namespace velmora {

namespace {

class QtWindowDragOps final : public WindowDragOps {
public:
    void startDrag(QWidget* window) override {
        // The handle is null until the native window exists; a drag does nothing then.
        if (QWindow* handle = window->windowHandle())
            handle->startSystemMove();
    }
    bool isMaximized(QWidget* window) override { return window->isMaximized(); }
    void maximize(QWidget* window) override { window->showMaximized(); }
    void restore(QWidget* window) override { window->showNormal(); }
};

}  // namespace

WindowDragOps& defaultWindowDragOps() {
    static QtWindowDragOps ops;
    return ops;
}

bool DoubleClickDetector::click(qint64 nowMs) {
    // Clicks at 1000 and 1200 make a pair and clear the state. Clicks at 1000 and 1300 do not, as
    // the limit is exclusive; the second then becomes the first of a new pair.
    if (last_ && nowMs - *last_ < kWindowMs) {
        last_.reset();
        return true;
    }
    last_ = nowMs;
    return false;
}

TitleDragArea::TitleDragArea(QWidget* child, QWidget* parent) : QWidget(parent) {
    if (child)
        setChild(child);
}

void TitleDragArea::setChild(QWidget* child) {
    // `child` must not be null; the strip becomes its parent and gives it the full area.
    child_ = child;
    child_->setParent(this);
    child_->setGeometry(rect());
    updateGeometry();
}

QSize TitleDragArea::sizeHint() const {
    return child_ ? child_->sizeHint() : QSize(100, 40);
}

void TitleDragArea::resizeEvent(QResizeEvent*) {
    if (child_)
        child_->setGeometry(rect());
}

void TitleDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressAt_ = event->position().toPoint();
    dragging_ = false;
    event->accept();
}

void TitleDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || dragging_)
        return;
    if ((event->position().toPoint() - *pressAt_).manhattanLength() >=
        QApplication::startDragDistance()) {
        // Set first so that further moves of the same press do not start another drag.
        dragging_ = true;
        ops_->startDrag(window());
    }
}

void TitleDragArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressAt_)
        return QWidget::mouseReleaseEvent(event);
    const bool wasDrag = dragging_;
    pressAt_.reset();
    dragging_ = false;
    // The release of a drag is not passed to the detector, so it cannot complete a double click.
    if (!wasDrag && clicks_.click(Clock::instance().monotonicMs()))
        toggleMaximize();
}

void TitleDragArea::toggleMaximize() {
    QWidget* w = window();
    if (ops_->isMaximized(w))
        ops_->restore(w);
    else
        ops_->maximize(w);
}

}  // namespace velmora
