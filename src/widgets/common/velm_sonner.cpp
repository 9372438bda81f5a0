/*
 * Shows short messages stacked in the bottom-right corner of a host widget and removes them when
 * their time runs out. show() creates an entry holding an animation, a surface widget and a timer;
 * each animation tick then runs the column's relayout(), which derives position and opacity from
 * the animation value. The timer and the close button both end in hide(), which plays the
 * animation backwards and queues removeNow() to drop the entry. Hovering the column discards the
 * running timers, and leaving it starts new ones. The state object and the column are both
 * children of the host.
 */
#include "widgets/common/velm_sonner.h"

#include "widgets/kit/animation.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/overlay_layer.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QTextLayout>

#include <stdexcept>

namespace velmora {

namespace {

// These lengths are logical units, multiplied by the kit scale when geometry is set. kSlide is
// instead a fraction of a toast's own box height.
constexpr double kInset = 16;
constexpr double kTopInset = 8;
constexpr double kGap = 8;
constexpr double kSlide = 0.3;
constexpr double kCloseSize = 20;

// VelmSonner::find() searches for this object name, so the constructor has to set the same string.
const char* const kHostName = "velmora_toast_host";

// Title, description and the close button of one toast, with the toast's own inner space.
class ToastContent final : public QWidget {
public:
    // The close button takes no focus, so dismissing a toast leaves keyboard focus where it was.
    // Its colour is not set here but in paintEvent(), where the theme is at hand.
    ToastContent(Toast toast, std::function<void()> onClose) : toast_(std::move(toast)) {
        close_ = new KitButton(KitButtonVariant::ghost, QString(), this);
        close_->setIcon(Icon("x"), 16);
        close_->setLogicalSize(QSizeF(kCloseSize, kCloseSize));
        close_->setPadding(QMarginsF());
        close_->setFocusPolicy(Qt::NoFocus);
        close_->setOnClicked(std::move(onClose));
    }

    // Converts the logical size to widget pixels, rounding up so text is not clipped: 200 x 40 at
    // scale 1.25 gives 250 x 50.
    QSize sizeHint() const override {
        const double s = kitScale(this);
        const QSizeF l = logicalSize();
        return QSize(int(std::ceil(l.width() * s)), int(std::ceil(l.height() * s)));
    }

    // The wider of the two texts sets the width, each wrapped at the theme's maximum width less
    // the side padding. Without a kit context there are no fonts to measure with, so a fixed 200 x
    // 40 stands in.
    QSizeF logicalSize() const {
        if (!KitContext::available(this))
            return {200, 40};
        const KitToastStyle& st = KitContext::of(this).theme->toast;
        const double maxText = st.maxWidth - st.padding.left() - st.padding.right();
        const QSizeF title = textSize(toast_.title, titleFont(st), maxText);
        QSizeF desc;
        if (toast_.description)
            desc = textSize(*toast_.description, descFont(st), maxText);
        const double w =
            std::max(title.width(), desc.width()) + st.padding.left() + st.padding.right();
        // The 2 is the space between title and description; paintEvent() uses the same number, so
        // change both together.
        const double h = title.height() + (toast_.description ? 2 + desc.height() : 0) +
                         st.padding.top() + st.padding.bottom();
        // The height is at least 28, the 20 unit close button plus 8. A title 18 high with 4 of
        // padding above and below needs 26 and is raised to 28.
        return {std::ceil(w), std::ceil(std::max(h, kCloseSize + 8))};
    }

protected:
    QFont titleFont(const KitToastStyle& st) const {
        return kitFont(this, st.titlePixelSize, st.titleWeight);
    }
    QFont descFont(const KitToastStyle& st) const { return kitFont(this, st.descriptionPixelSize); }
    QSizeF textSize(const QString& text, const QFont& font, double maxWidth) const {
        const QFontMetricsF fm(font, this);
        // The 10000 is a height no message is expected to reach, so the width alone decides where
        // the text wraps.
        const QRectF r = fm.boundingRect(QRectF(0, 0, maxWidth, 10000), Qt::TextWordWrap, text);
        return r.size();
    }

    void resizeEvent(QResizeEvent*) override {
        const double s = kitScale(this);
        // Keeps the button 8 units from the right edge and centred vertically: in a 300 x 40 toast
        // it lands at x 272, y 10.
        const double x = width() / s - 8 - kCloseSize;
        const double y = (height() / s - kCloseSize) / 2;
        close_->setGeometry(int(x * s), int(y * s), int(std::ceil(kCloseSize * s)),
                            int(std::ceil(kCloseSize * s)));
    }

    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const KitToastStyle& st = k.theme->toast;
        const KitToastVariant& v =
            toast_.variant == ToastVariant::destructive ? st.destructive : st.normal;
        close_->setForeground(toast_.variant == ToastVariant::destructive
                                  ? std::optional<QColor>(status_colors::nearWhite)
                                  : std::optional<QColor>(k.colors.textPrimary()));
        const QRectF text = p.rect.marginsRemoved(st.padding);
        const QFont tf = titleFont(st);
        // The title is measured again at the width really available, because the description
        // starts right below however many lines the title wraps to.
        const QSizeF title = textSize(toast_.title, tf, text.width());
        p->setFont(tf);
        p->setPen(v.title);
        p->drawText(QRectF(text.topLeft(), QSizeF(text.width(), title.height())),
                    Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, toast_.title);
        if (toast_.description) {
            p->setFont(descFont(st));
            p->setPen(v.description);
            p->drawText(QRectF(text.left(), text.top() + title.height() + 2, text.width(),
                               text.height() - title.height() - 2),
                        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, *toast_.description);
        }
    }

private:
    Toast toast_;
    KitButton* close_;
};

}  // namespace

// One toast on screen or on its way out. The timer is null while the lifetime is paused or the
// toast is hiding. The column owns the widget through Qt parenting, so the entry holds a guarded
// pointer that turns null if the widget goes first.
struct VelmSonnerState::Entry {
    ToastId id;
    Toast toast;
    std::unique_ptr<KitAnimation> controller;
    std::unique_ptr<Timer> timer;
    QPointer<KitSurface> widget;
};

// The column of toasts at the bottom-right corner; pointer over it pauses the lifetimes.
class ToastColumn final : public QWidget {
public:
    ToastColumn(VelmSonnerState* state, QWidget* host) : QWidget(host), state_(state) {
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        // The column is not in a layout, so it watches the host for resizes and repositions
        // itself.
        host->installEventFilter(this);
    }

    // Works in the host's logical units in two passes: the first measures the toasts to size the
    // column, the second places them from the bottom up. It runs on each animation tick, so a
    // change here affects every frame.
    void relayout() {
        QWidget* host = parentWidget();
        const double s = kitScale(host);
        const double hostW = host->width() / s;
        const double hostH = host->height() / s;
        // Sizes first: the column is as wide as its widest toast box.
        struct Item {
            KitSurface* w;
            QSizeF size;   // widget size, logical
            QMarginsF m;   // its shadow margins
            double shown;  // curved animation value
        };
        std::vector<Item> items;
        double boxW = 0, totalH = 0;
        for (const auto& e : state_->entries_) {
            if (!e->widget)
                continue;
            const QSize hint = e->widget->sizeHint();
            Item it{e->widget, QSizeF(hint.width() / s, hint.height() / s),
                    e->widget->shadowMargins(), e->controller->curved()};
            // The size hint includes the shadow margins. They are taken off here so that alignment
            // and gaps are measured between visible boxes.
            boxW = std::max(boxW, it.size.width() - it.m.left() - it.m.right());
            totalH += kGap + (it.size.height() - it.m.top() - it.m.bottom());
            items.push_back(it);
        }
        if (items.empty()) {
            hide();
            return;
        }
        // One toast's shadow margins serve for the whole column, which relies on both variants
        // using the same theme shadows.
        const QMarginsF pad = items.front().m;
        const double colW = boxW + pad.left() + pad.right();
        const double colH = std::min(totalH + pad.top() + pad.bottom(), hostH - kTopInset);
        // The column extends past its boxes by the shadow margin. With a host 1000 wide, boxes 300
        // wide and a left margin of 10, the column starts at 674 and the boxes span 684 to 984, 16
        // from the edge.
        const double colX = hostW - kInset - boxW - pad.left();
        const double colY = hostH - kInset - colH + pad.bottom();
        setGeometry(int(std::lround(colX * s)), int(std::lround(colY * s)),
                    int(std::ceil(colW * s)), int(std::ceil(colH * s)));
        // Newest at the bottom, nearest the corner; each toast right-aligned.
        double bottom = colH - pad.bottom();
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            const double boxH = it->size.height() - it->m.top() - it->m.bottom();
            const double boxWi = it->size.width() - it->m.left() - it->m.right();
            // A toast rises into place as it appears. Half shown, a box 40 high sits 0.5 * 0.3 *
            // 40 = 6 units below its final position.
            const double slide = (1.0 - it->shown) * kSlide * boxH;
            const double top = bottom - boxH + slide;
            const double left = pad.left() + boxW - boxWi;
            it->w->setGeometry(int(std::lround((left - it->m.left()) * s)),
                               int(std::lround((top - it->m.top()) * s)),
                               int(std::ceil(it->size.width() * s)),
                               int(std::ceil(it->size.height() * s)));
            // The whole toast fades, its text and close button included.
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(it->w->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(it->w);
                it->w->setGraphicsEffect(effect);
            }
            effect->setOpacity(std::clamp(it->shown, 0.0, 1.0));
            // An enabled effect makes Qt render the toast through an off-screen pixmap, so it is
            // switched off once the toast is fully opaque.
            effect->setEnabled(it->shown < 1.0);
            // Moves up by the full box height whatever the animation value, so a toast keeps its
            // whole slot until removeNow() erases it.
            bottom -= boxH + kGap;
        }
        show();
        if (auto* layer = OverlayLayer::find(host))
            layer->raiseTopmost();
        else
            raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            relayout();
        // Returning false lets the host go on to handle its own resize.
        return false;
    }
    void enterEvent(QEnterEvent*) override { state_->pauseTimers(); }
    void leaveEvent(QEvent*) override { state_->resumeTimers(); }

private:
    VelmSonnerState* state_;
};

VelmSonnerState::VelmSonnerState(QWidget* host) : QObject(host), host_(host) {
    setObjectName(QString::fromLatin1(kHostName));
    column_ = new ToastColumn(this, host);
    column_->hide();
    OverlayLayer::of(host).setTopmost(column_);
}

VelmSonnerState::~VelmSonnerState() {
    // Timers and controllers go before the host: nothing fires afterwards.
    for (auto& e : entries_) {
        if (e->timer)
            e->timer->stop();
        e->controller->stop();
    }
    // This frees the timers and animations; the toast widgets stay with the column, their Qt
    // parent.
    entries_.clear();
}

QWidget* VelmSonnerState::column() const {
    return column_;
}

// The returned pointer stays valid while other toasts are added, since the vector holds owning
// pointers, but not after removeNow() erases that entry.
VelmSonnerState::Entry* VelmSonnerState::find(ToastId id) const {
    for (const auto& e : entries_) {
        if (e->id == id)
            return e.get();
    }
    return nullptr;
}

ToastId VelmSonnerState::show(const Toast& toast) {
    auto entry = std::make_unique<Entry>();
    entry->id = nextId_++;
    entry->toast = toast;
    entry->controller = std::make_unique<KitAnimation>(kAnimationMs);
    entry->controller->setCurves(QEasingCurve::OutCubic, QEasingCurve::InCubic);
    entry->controller->setOnTick([this] { relayout(); });
    const ToastId id = entry->id;
    // The button captures the id, not the entry, so a click that arrives after removal finds
    // nothing and does no harm.
    auto* content = new ToastContent(toast, [this, id] { hide(id); });
    entry->widget = new KitSurface(content, [variant = toast.variant](const KitContext& k) {
        const KitToastStyle& st = k.theme->toast;
        const KitToastVariant& v =
            variant == ToastVariant::destructive ? st.destructive : st.normal;
        KitSurfaceStyle s;
        s.background = v.background;
        s.border = v.border;
        s.radius = st.radius;
        s.shadows = {st.shadows[0], st.shadows[1]};
        return s;
    });
    entry->widget->setParent(column_);
    entry->widget->show();
    // The reference remains good after the move below, because only the owning pointer moves and
    // the entry stays at its heap address.
    Entry& e = *entry;
    entries_.push_back(std::move(entry));
    // Gives the new toast its starting geometry before the animation begins to run.
    relayout();
    e.controller->forward();
    startTimer(e);
    emit entriesChanged();
    return id;
}

void VelmSonnerState::startTimer(Entry& entry) {
    const ToastId id = entry.id;
    entry.timer = Clock::instance().createTimer();
    entry.timer->setSingleShot(true);
    entry.timer->setCallback([this, id] { hide(id); });
    entry.timer->start(entry.toast.durationMs.value_or(kDefaultDurationMs));
}

// For an id that is not found, done is not called. While the exit animation runs the entry is
// still in the list, so entries() goes on reporting it.
void VelmSonnerState::hide(ToastId id, std::function<void()> done) {
    Entry* entry = find(id);
    if (!entry)
        return;
    if (entry->timer) {
        entry->timer->stop();
        entry->timer.reset();
    }
    QPointer<VelmSonnerState> self(this);
    entry->controller->reverse([self, id, done = std::move(done)] {
        // Removal waits for the current tick to finish.
        QMetaObject::invokeMethod(
            self,
            [self, id, done] {
                // The state is checked again here because it or its host may have gone between the
                // last tick and this queued call. done runs after the removal.
                if (self && self->host_)
                    self->removeNow(id);
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void VelmSonnerState::removeNow(ToastId id) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
    if (it == entries_.end())
        return;
    if ((*it)->timer)
        (*it)->timer->stop();
    (*it)->controller->stop();
    // The widget is deleted from the event loop, so an event it is still handling can finish
    // first.
    if ((*it)->widget)
        (*it)->widget->deleteLater();
    entries_.erase(it);
    relayout();
    emit entriesChanged();
}

// Drops the timers and keeps no remaining time: a 5 s toast hovered after 4 s gets another full 5
// s once the pointer leaves.
void VelmSonnerState::pauseTimers() {
    for (auto& e : entries_) {
        if (e->timer) {
            e->timer->stop();
            e->timer.reset();
        }
    }
}

void VelmSonnerState::resumeTimers() {
    for (auto& e : entries_) {
        // Entries on their way out keep hiding; the others start their full lifetime again.
        if (!e->timer && !e->controller->isReversing())
            startTimer(*e);
    }
}

// Returns copies, with the raw animation value where relayout() uses the curved one. timerActive
// is false for a toast that is paused or hiding.
std::vector<VelmSonnerState::EntryView> VelmSonnerState::entries() const {
    std::vector<EntryView> out;
    for (const auto& e : entries_)
        out.push_back({e->id, e->toast, e->controller->value(), e->timer && e->timer->isActive()});
    return out;
}

void VelmSonnerState::relayout() {
    if (column_)
        column_->relayout();
}

VelmSonner::VelmSonner(QWidget* host) : VelmSonnerState(host) {}

VelmSonnerState* VelmSonner::find(const QWidget* context) {
    if (!context)
        return nullptr;
    // Looks just at direct children of the top-level window, so the state is found when its host
    // is that window itself, not a widget deeper inside.
    return context->window()->findChild<VelmSonnerState*>(QString::fromLatin1(kHostName),
                                                          Qt::FindDirectChildrenOnly);
}

VelmSonnerState& VelmSonner::of(const QWidget* context) {
    if (VelmSonnerState* state = find(context))
        return *state;
    throw std::logic_error("no toast host encloses this widget");
}

}  // namespace velmora
