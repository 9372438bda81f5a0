/*
 * Shows one text bubble at a time as a barrier-free entry in the overlay layer of the owner's
 * window. Requests arrive through schedule(), show() or the hover events of attached widgets and
 * end in showNow(), which reads owner_ and pending_, replaces a bubble already up and hands the
 * layer a function that places the new one. hide() closes the entry that holds the bubble and also
 * clears owner_, so code that goes on to show something sets owner_ after calling it.
 */
#include "widgets/kit/tooltip.h"

#include "widgets/kit/kit_style.h"
#include "widgets/kit/overlay_layer.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

namespace velmora {

namespace {

constexpr double kFontPx = 12;
constexpr double kPadX = 8;
constexpr double kPadY = 5;
constexpr double kGap = 6;

class TooltipBubble final : public QWidget {
public:
    TooltipBubble(QString text, int maxWidth) : text_(std::move(text)), maxWidth_(maxWidth) {
        // Without this a bubble lying over its owner would take the pointer, and the owner would
        // get a Leave, which hides the bubble.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    // Logical size.
    QSizeF logicalSize() const {
        const QFont font = kitFont(this, kFontPx);
        const QFontMetricsF fm(font, this);
        // Only the width limits the wrapping: a maxWidth_ of 320 leaves 304 for the text, and the
        // padding is added back below.
        const QRectF r = fm.boundingRect(QRectF(0, 0, maxWidth_ - 2 * kPadX, 10000),
                                         Qt::TextWordWrap | Qt::AlignLeft, text_);
        return QSizeF(std::ceil(r.width()) + 2 * kPadX, std::ceil(r.height()) + 2 * kPadY);
    }
    QSize sizeHint() const override {
        const double s = kitScale(this);
        const QSizeF l = logicalSize();
        return QSize(int(std::ceil(l.width() * s)), int(std::ceil(l.height() * s)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect, k.metrics.brSm(), k.colors.textPrimary());
        p->setFont(kitFont(this, kFontPx));
        p->setPen(k.colors.background());
        p->drawText(p.rect.adjusted(kPadX, kPadY, -kPadX, -kPadY),
                    Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
    int maxWidth_;
};

}  // namespace

struct TooltipController::Attached {
    QPointer<QWidget> widget;
    std::function<QString()> text;
    int delayMs;
};

TooltipController& TooltipController::instance() {
    static TooltipController* controller = new TooltipController();
    return *controller;
}

void TooltipController::schedule(QWidget* owner, const TooltipRequest& request) {
    if (!owner)
        return;
    // A bubble of the same owner stays up through the delay until showNow() replaces it. This
    // comes before the assignment below because hide() clears owner_.
    if (bubble_ && owner_ != owner)
        hide();
    owner_ = owner;
    pending_ = request;
    // A timer of the clock in force now: the process-wide controller outlives test clocks.
    timer_ = Clock::instance().createTimer();
    timer_->setSingleShot(true);
    timer_->setCallback([this] { showNow(); });
    timer_->start(std::max(0, request.delayMs));
}

void TooltipController::show(QWidget* owner, const TooltipRequest& request) {
    // Otherwise an earlier schedule() would still fire and show this request a second time.
    if (timer_)
        timer_->stop();
    owner_ = owner;
    pending_ = request;
    showNow();
}

void TooltipController::hide(const QWidget* owner) {
    if (owner && owner_ != owner)
        return;
    if (timer_)
        timer_->stop();
    if (bubble_) {
        if (auto* layer = OverlayLayer::find(bubble_)) {
            for (OverlayEntry* entry : layer->entries()) {
                // The entry is found by its content, since the controller keeps no pointer to it.
                // Closing changes the list being walked, so the loop stops right after.
                if (entry->content() == bubble_) {
                    entry->close();
                    break;
                }
            }
        }
        bubble_ = nullptr;
    }
    shownText_.clear();
    owner_ = nullptr;
}

void TooltipController::showNow() {
    // Null when the owner was destroyed during the delay. The local copy also outlives the hide()
    // below, which clears owner_ but leaves pending_ alone.
    QWidget* owner = owner_;
    if (!owner || pending_.text.isEmpty() || !owner->isVisible())
        return;
    if (bubble_)
        hide();
    owner_ = owner;
    auto* bubble = new TooltipBubble(pending_.text, pending_.maxWidth);
    OverlayLayer& layer = OverlayLayer::of(owner);
    const double s = kitScale(owner);
    const QRect anchorLocal = pending_.anchor.isEmpty() ? owner->rect() : pending_.anchor;
    // The layer places in logical pixels, so the anchor is mapped to the host and then divided by
    // the scale: at scale 1.5, (150, 90) sized 60x30 becomes (100, 60) sized 40x20.
    const QRect anchorDevice(owner->mapTo(layer.host(), anchorLocal.topLeft()), anchorLocal.size());
    const QRectF anchor(anchorDevice.x() / s, anchorDevice.y() / s, anchorDevice.width() / s,
                        anchorDevice.height() / s);
    OverlayOptions options;
    options.barrier = false;
    // Captures the anchor by value because the layer calls this again on a resize. With that
    // anchor and 80x24 content, x is 120 - 40 = 80 and y is 60 - 6 - 24 = 30. An anchor top of 20
    // would give -10, so the bubble goes below, at 40 + 6 = 46. The clamp then keeps a 4 pixel
    // margin to the window's edges.
    options.place = [anchor](const QSize& window, const QSize& content) {
        // Above the anchor, centred; below when there is no room above.
        double x = anchor.center().x() - content.width() / 2.0;
        double y = anchor.top() - kGap - content.height();
        if (y < 0)
            y = anchor.bottom() + kGap;
        return clampRectInto(QRect(int(x), int(y), content.width(), content.height()),
                             QRect(QPoint(4, 4), window - QSize(8, 8)));
    };
    layer.push(bubble, options);
    bubble_ = bubble;
    shownText_ = pending_.text;
}

void TooltipController::attach(QWidget* widget, std::function<QString()> text, int delayMs) {
    // Keeps one entry per widget: attaching again replaces the text and the delay.
    detach(widget);
    attached_.push_back(std::make_shared<Attached>(Attached{widget, std::move(text), delayMs}));
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, [this, widget] {
        // The QPointer may already read null when destroyed() is emitted, hence the second test.
        std::erase_if(attached_,
                      [widget](const auto& a) { return a->widget == widget || !a->widget; });
    });
}

void TooltipController::detach(QWidget* widget) {
    std::erase_if(attached_, [widget](const auto& a) { return a->widget == widget; });
    if (widget) {
        widget->removeEventFilter(this);
        hide(widget);
    }
}

bool TooltipController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            break;
        default:
            return false;
    }
    for (const auto& a : attached_) {
        if (a->widget != watched)
            continue;
        if (event->type() == QEvent::Enter) {
            // Read on Enter, before the delay starts, so a text that changes later shows at the
            // next Enter.
            const QString text = a->text ? a->text() : QString();
            if (!text.isEmpty())
                schedule(a->widget, TooltipRequest{text, {}, a->delayMs});
        } else {
            hide(a->widget);
        }
        break;
    }
    // The events are only watched; the widget still handles them itself.
    return false;
}

}  // namespace velmora
