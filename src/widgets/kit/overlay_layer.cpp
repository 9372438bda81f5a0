#include "widgets/kit/overlay_layer.h"

#include "widgets/kit/kit_style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace velmora {

namespace {

class Barrier final : public QWidget {
public:
    Barrier(QWidget* host, QColor color, std::function<void(QMouseEvent*)> onPress)
        : QWidget(host), color_(color), onPress_(std::move(onPress)) {
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(host->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (color_.alpha() == 0)
            return;
        QPainter p(this);
        p.fillRect(rect(), color_);
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) && onPress_)
            onPress_(event);
    }
    // The barrier swallows everything else so nothing below reacts.
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
    void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }

private:
    QColor color_;
    std::function<void(QMouseEvent*)> onPress_;
};

// The whole click, at once: the barrier keeps the press's grab, so the real release ends there.
void clickThrough(QWidget* target, const QMouseEvent& press) {
    const QPointF global = press.globalPosition();
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent down(QEvent::MouseButtonPress, local, global, press.button(), press.button(),
                     press.modifiers());
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, press.button(), Qt::NoButton,
                   press.modifiers());
    QPointer<QWidget> guard(target);
    QApplication::sendEvent(target, &down);
    if (guard)
        QApplication::sendEvent(target, &up);
}

}  // namespace

QRect clampRectInto(const QRect& rect, const QRect& bounds) {
    QRect r = rect;
    if (r.right() > bounds.right())
        r.moveRight(bounds.right());
    if (r.bottom() > bounds.bottom())
        r.moveBottom(bounds.bottom());
    if (r.left() < bounds.left())
        r.moveLeft(bounds.left());
    if (r.top() < bounds.top())
        r.moveTop(bounds.top());
    return r;
}

OverlayEntry::OverlayEntry(OverlayLayer* layer, QWidget* content, OverlayOptions options)
    : QObject(layer), layer_(layer), content_(content), options_(std::move(options)) {}

OverlayEntry::~OverlayEntry() = default;

void OverlayEntry::close() {
    if (!open_)
        return;
    open_ = false;
    const bool hadFocus = content_ && content_->isAncestorOf(QApplication::focusWidget());
    layer_->remove(this);
    // Focus goes back before the content hides: hiding it first would pass the focus on to the
    // next widget of the window's chain (the search field), wherever it was before.
    if (hadFocus) {
        if (previousFocus_ && previousFocus_->isVisible() && previousFocus_->isEnabled())
            previousFocus_->setFocus(Qt::OtherFocusReason);
        else if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
    }
    if (barrier_)
        barrier_->deleteLater();
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    emit closed();
    deleteLater();
}

bool OverlayEntry::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == content_ && options_.closeOnEscape &&
        (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Claimed before any shortcut of the window (the quick popup closes on Escape).
            event->accept();
            if (type == QEvent::KeyPress)
                close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OverlayEntry::relayout() {
    layer_->layoutEntry(this);
}

OverlayLayer::OverlayLayer(QWidget* host) : QObject(host), host_(host) {
    setObjectName(QStringLiteral("velmora_overlay_layer"));
    host_->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &OverlayLayer::keepFocusAbove);
}

OverlayEntry* OverlayLayer::modalEntry() const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if ((*it)->hasBarrier() && (*it)->content_)
            return *it;
    }
    return nullptr;
}

void OverlayLayer::keepFocusAbove(QWidget* old, QWidget* now) {
    if (movingFocus_ || !now || now->window() != host_->window())
        return;
    OverlayEntry* modal = modalEntry();
    if (!modal)
        return;
    // Anything in the modal entry or in an entry above it may hold the focus, and so may the
    // toasts.
    auto above = [&](const QWidget* w) {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if ((*it)->content_ && ((*it)->content_ == w || (*it)->content_->isAncestorOf(w)))
                return true;
            if (*it == modal)
                break;
        }
        return topmost_ && (topmost_ == w || topmost_->isAncestorOf(w));
    };
    if (above(now))
        return;
    QWidget* content = modal->content_;
    QWidget* back = nullptr;
    if (old && above(old) && old->isVisible() && old->isEnabled() &&
        old->focusPolicy() != Qt::NoFocus) {
        back = old;
    } else {
        // The first widget of the content that takes focus from the keyboard, else the content.
        for (QWidget* w = content->nextInFocusChain(); w != content; w = w->nextInFocusChain()) {
            if (!content->isAncestorOf(w))
                continue;
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                back = w;
                break;
            }
        }
        if (!back)
            back = content;
    }
    movingFocus_ = true;
    back->setFocus(Qt::OtherFocusReason);
    movingFocus_ = false;
}

OverlayLayer* OverlayLayer::find(const QWidget* widget) {
    if (!widget)
        return nullptr;
    const QWidget* window = widget->window();
    return window->findChild<OverlayLayer*>(QStringLiteral("velmora_overlay_layer"),
                                            Qt::FindDirectChildrenOnly);
}

OverlayLayer& OverlayLayer::of(QWidget* widget) {
    if (OverlayLayer* layer = find(widget))
        return *layer;
    return *new OverlayLayer(widget->window());
}

QSize OverlayLayer::logicalSize() const {
    const double s = kitScale(host_);
    return QSize(int(host_->width() / s), int(host_->height() / s));
}

OverlayEntry* OverlayLayer::push(QWidget* content, OverlayOptions options) {
    auto* entry = new OverlayEntry(this, content, std::move(options));
    if (entry->options_.barrier) {
        auto* barrier =
            new Barrier(host_, entry->options_.barrierColor, [entry](QMouseEvent* event) {
                if (!entry->options_.dismissOnBarrier)
                    return;
                const auto through = entry->options_.pressThrough;
                entry->close();
                for (const QPointer<QWidget>& w : through) {
                    if (w && w->isVisible() && w->isEnabled() &&
                        w->rect().contains(w->mapFromGlobal(event->globalPosition()).toPoint())) {
                        clickThrough(w, *event);
                        break;
                    }
                }
            });
        barrier->show();
        barrier->raise();
        entry->barrier_ = barrier;
    }
    content->setParent(host_);
    entry->previousFocus_ = QApplication::focusWidget();
    entries_.push_back(entry);
    layoutEntry(entry);
    content->show();
    content->raise();
    // Keys go to the newest modal entry, not to the window under it; content that placed the
    // focus itself keeps it there. Moved once the event that opened the entry is done: a field
    // that saves when it loses the focus sees its text as that event left it.
    if (entry->options_.takeFocus) {
        content->setFocus(Qt::PopupFocusReason);
    } else if (entry->options_.barrier) {
        QPointer<QWidget> target = content;
        QMetaObject::invokeMethod(
            entry,
            [entry, target] {
                if (!entry->isOpen() || !target)
                    return;
                const QWidget* focus = QApplication::focusWidget();
                if (!focus || (focus != target && !target->isAncestorOf(focus)))
                    target->setFocus(Qt::PopupFocusReason);
            },
            Qt::QueuedConnection);
    }
    // Key events the focused widget leaves alone reach the content on their way up.
    content->installEventFilter(entry);
    connect(content, &QObject::destroyed, entry, [entry] {
        // Content that deletes itself closes its entry.
        entry->close();
    });
    raiseTopmost();
    emit entriesChanged();
    return entry;
}

void OverlayLayer::closeAll() {
    while (!entries_.empty())
        entries_.back()->close();
}

void OverlayLayer::remove(OverlayEntry* entry) {
    std::erase(entries_, entry);
    emit entriesChanged();
}

void OverlayLayer::setTopmost(QWidget* widget) {
    topmost_ = widget;
    raiseTopmost();
}

void OverlayLayer::raiseTopmost() {
    if (topmost_)
        topmost_->raise();
}

void OverlayLayer::layoutEntry(OverlayEntry* entry) {
    if (entry->barrier_)
        entry->barrier_->setGeometry(host_->rect());
    QWidget* content = entry->content_;
    if (!content)
        return;
    const double s = kitScale(host_);
    const QSize window = logicalSize();
    QSize hint = content->sizeHint();
    // Size hints of kit widgets are device sizes; placement works in logical units.
    hint = QSize(int(std::ceil(hint.width() / s)), int(std::ceil(hint.height() / s)));
    QRect r;
    if (entry->options_.place) {
        r = entry->options_.place(window, hint);
    } else {
        r = QRect(
            QPoint((window.width() - hint.width()) / 2, (window.height() - hint.height()) / 2),
            hint);
    }
    content->setGeometry(QRect(int(std::lround(r.x() * s)), int(std::lround(r.y() * s)),
                               int(std::lround(r.width() * s)), int(std::lround(r.height() * s))));
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_) {
        // An overlay whose content grew or shrank asks its parent for a new layout.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            for (OverlayEntry* entry : entries_)
                layoutEntry(entry);
        } else if (event->type() == QEvent::ChildAdded) {
            // New content of the window goes under the overlays.
            const auto* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType() && !entries_.empty()) {
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        for (OverlayEntry* entry : entries_) {
                            if (entry->barrier_)
                                entry->barrier_->raise();
                            if (entry->content_)
                                entry->content_->raise();
                        }
                        raiseTopmost();
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
